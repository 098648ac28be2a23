/*
 * Pins both output forms of a scan report byte for byte: the indented JSON made from jsonValue and
 * the Markdown text. Three tests fill a Report by hand, which needs no files on disk, and two scan
 * a path that does not exist to get an empty one. The expected texts take kNote from the code, so
 * rewording the note breaks nothing here, while a change to key order, headings or escaping does.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyze/analyze.h"
#include "quorvane/json/json.h"

namespace quor::analyze {
namespace {

// A failed conversion is recorded and gives "", so the caller's comparison fails too and no failed
// result is dereferenced. ASSERT_TRUE would not compile here, as it can only be used in functions
// returning void.
std::string json(const Report& r) {
  auto text = quorvane::MarshalIndent(r.jsonValue(), "  ");
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

// Each value exercises a rule of the output, so the two tests that use this report depend on its
// details; truncated is left for them to set.
Report sample() {
  Report r;
  // The backslashes come out doubled in JSON and as forward slashes in Markdown.
  r.root = "C:\\code\\shop";
  r.files = 12;
  // The three schemas cover names that are present, absent and empty. JSON keeps the last two
  // apart as null and [], while Markdown leaves the cell blank for both.
  r.schemas = {{"api/openapi.yaml", "openapi", std::vector<std::string>{"Order", "Line"}},
               {"api/swagger.json", "openapi", std::nullopt},
               {"schemas/a.schema.json", "json-schema", std::vector<std::string>{}}};
  // The second snippet holds a pipe and backticks, which would otherwise end a table cell and a
  // code span.
  r.hits = {{"src/a.ts", 3, "ts", "zod", "schema", "z.object({ a: z.string() })"},
            {"src/b.py", 10, "py", "hand-written", "check", "if a | b: raise ValueError(`x`)"}};
  // Listed with zod first on purpose of order: the map sorts by key, so both outputs show
  // hand-written first.
  r.byLibrary = {{"zod", 1}, {"hand-written", 1}};
  return r;
}

// Empty collections are written as [] and {}, not null, and there is no "truncated" key while the
// flag is false.
TEST(AnalyzeReport, EmptyReportJSON) {
  Report r = Scan("/nonexistent/quor-analyze", {}, {}, 0, 0);
  EXPECT_EQ(json(r),
            "{\n"
            "  \"root\": \"/nonexistent/quor-analyze\",\n"
            "  \"filesScanned\": 0,\n"
            "  \"schemas\": [],\n"
            "  \"hits\": [],\n"
            "  \"byLibrary\": {},\n"
            "  \"note\": \"" +
                std::string(kNote) +
                "\"\n"
                "}");
}

// With the flag set, "truncated" appears between "byLibrary" and "note".
TEST(AnalyzeReport, RecordKeysAndOrder) {
  Report r = sample();
  r.truncated = true;
  EXPECT_EQ(json(r),
            "{\n"
            "  \"root\": \"C:\\\\code\\\\shop\",\n"
            "  \"filesScanned\": 12,\n"
            "  \"schemas\": [\n"
            "    {\n"
            "      \"path\": \"api/openapi.yaml\",\n"
            "      \"kind\": \"openapi\",\n"
            "      \"names\": [\n"
            "        \"Order\",\n"
            "        \"Line\"\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"api/swagger.json\",\n"
            "      \"kind\": \"openapi\",\n"
            "      \"names\": null\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"schemas/a.schema.json\",\n"
            "      \"kind\": \"json-schema\",\n"
            "      \"names\": []\n"
            "    }\n"
            "  ],\n"
            "  \"hits\": [\n"
            "    {\n"
            "      \"file\": \"src/a.ts\",\n"
            "      \"line\": 3,\n"
            "      \"language\": \"ts\",\n"
            "      \"library\": \"zod\",\n"
            "      \"kind\": \"schema\",\n"
            "      \"snippet\": \"z.object({ a: z.string() })\"\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"src/b.py\",\n"
            "      \"line\": 10,\n"
            "      \"language\": \"py\",\n"
            "      \"library\": \"hand-written\",\n"
            "      \"kind\": \"check\",\n"
            "      \"snippet\": \"if a | b: raise ValueError(`x`)\"\n"
            "    }\n"
            "  ],\n"
            "  \"byLibrary\": {\n"
            "    \"hand-written\": 1,\n"
            "    \"zod\": 1\n"
            "  },\n"
            "  \"truncated\": true,\n"
            "  \"note\": \"" +
                std::string(kNote) +
                "\"\n"
                "}");
}

TEST(AnalyzeReport, Markdown) {
  Report r = sample();
  r.truncated = true;
  // The second hit shows the escaping: the pipe gets a backslash and the backticks around x become
  // single quotes. File and line are joined, as in src/b.py:10, and the language and kind of a hit
  // are not shown.
  EXPECT_EQ(Markdown(r),
            "# Rule inventory\n"
            "\n" +
                std::string(kNote) +
                "\n"
                "\n"
                "Scanned 12 files under `C:/code/shop`. The scan stopped early (limit reached); narrow it with "
                "--include.\n"
                "\n"
                "## API schemas (derive rules from these first)\n"
                "\n"
                "| File | Kind | Schemas |\n"
                "|---|---|---|\n"
                "| `api/openapi.yaml` | openapi | Order, Line |\n"
                "| `api/swagger.json` | openapi |  |\n"
                "| `schemas/a.schema.json` | json-schema |  |\n"
                "\n"
                "## Decisions in code\n"
                "\n"
                "| Library | Hits |\n"
                "|---|---|\n"
                "| hand-written | 1 |\n"
                "| zod | 1 |\n"
                "\n"
                "| Where | Library | Code |\n"
                "|---|---|---|\n"
                "| `src/a.ts:3` | zod | `z.object({ a: z.string() })` |\n"
                "| `src/b.py:10` | hand-written | `if a \\| b: raise ValueError('x')` |\n");
}

// What the report shows of the scanned tree cannot clear a terminal or
// break a table row: C0, DEL and C1 controls and stray bytes as \xNN.
TEST(AnalyzeReport, MarkdownEscapesControlCharactersFromTheTree) {
  Report r;
  r.root = "code\x1b[2J";
  r.files = 2;
  // The literal is split after \x7f because the d and e that follow are hex digits and would be
  // read as part of the escape. The bytes C2 9B are the UTF-8 form of the control U+009B.
  r.schemas.push_back({"api/a\nb.yaml", "openapi",
                       std::vector<std::string>{"Or\x7f"
                                                "der",
                                                "L\xc2\x9bine"}});
  r.hits.push_back({"src/x\r.ts", 4, "ts", "zod", "schema", "z.object(\x1b]0;title\x07) \xff"});
  r.byLibrary["zod"] = 1;
  // A control character is shown by its code point, so C2 9B becomes \x9b and not two escapes,
  // while the stray byte FF is shown as itself. The line feed in the path becomes \x0a, which
  // keeps the table row on one line.
  EXPECT_EQ(Markdown(r), "# Rule inventory\n\n" + std::string(kNote) +
                             "\n\nScanned 2 files under `code\\x1b[2J`.\n\n"
                             "## API schemas (derive rules from these first)\n\n"
                             "| File | Kind | Schemas |\n|---|---|---|\n"
                             "| `api/a\\x0ab.yaml` | openapi | Or\\x7fder, L\\x9bine |\n"
                             "\n## Decisions in code\n\n"
                             "| Library | Hits |\n|---|---|\n| zod | 1 |\n"
                             "\n| Where | Library | Code |\n|---|---|---|\n"
                             "| `src/x\\x0d.ts:4` | zod | `z.object(\\x1b]0;title\\x07) \\xff` |\n");
}

// Without findings both headings stay, and "None found." stands in place of the tables.
TEST(AnalyzeReport, MarkdownWithoutFindings) {
  Report r = Scan("/nonexistent/quor-analyze", {}, {}, 0, 0);
  r.files = 1;  // the word stays "files"
  EXPECT_EQ(Markdown(r), "# Rule inventory\n\n" + std::string(kNote) +
                             "\n\nScanned 1 files under `/nonexistent/quor-analyze`.\n\n"
                             "## API schemas (derive rules from these first)\n\nNone found.\n\n"
                             "## Decisions in code\n\nNone found.\n");
}

}  // namespace
}  // namespace quor::analyze
