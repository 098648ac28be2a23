// The validator against the public JSON-Schema-Test-Suite (draft 2020-12,
// optional folder included), read in place.
//
// A group runs when its schema uses only keywords this validator applies or
// ignores, found by walking the schema (every other group is skipped and
// counted). Where this validator's rules differ from the standard's, the
// case is listed below with the reason; a listed entry that no longer
// differs fails too, so the list stays true.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "quorvane/json/json.h"
#include "quorvane/schema/validator.h"
#include "support.h"

namespace quorvane {
namespace {

// Membership here, or in the ignored set below, lets a group run. A keyword left out, such as
// "oneOf" or "maximum", sends any group whose walk meets it to the skipped count. A new entry
// whose value holds schemas also needs a branch in onlyKnownKeywords, or unknown keywords nested
// under it would pass unseen.
const std::set<std::string, std::less<>> kApplied = {"$ref",
                                                     "type",
                                                     "enum",
                                                     "const",
                                                     "items",
                                                     "minItems",
                                                     "maxItems",
                                                     "uniqueItems",
                                                     "minimum",
                                                     "required",
                                                     "properties",
                                                     "patternProperties",
                                                     "additionalProperties",
                                                     "propertyNames",
                                                     "minProperties",
                                                     "minLength",
                                                     "pattern",
                                                     "anyOf",
                                                     "allOf",
                                                     "not",
                                                     "if",
                                                     "then"};
// These names have no effect on a verdict here, yet they keep a group eligible. Listing "format"
// lets the format groups run, and their differing cases then need entries with kFormat. "$defs" is
// still walked, since a "$ref" may point at a schema inside it.
const std::set<std::string, std::less<>> kIgnored = {"$schema",     "$id",     "$defs",    "$comment", "title",
                                                     "description", "default", "examples", "format"};

// Walks a schema depth first and stops at the first name found in neither set. For {"not":
// {"maximum": 3}} the outer "not" passes, the recursion meets "maximum" and returns false, and
// that false travels up, so the whole group is skipped.
bool onlyKnownKeywords(const Value& schema) {
  // Boolean schemas end the recursion here, so "additionalProperties": false counts as known.
  if (!schema.isObject()) return true;
  for (const Member& m : schema.asObject()) {
    // Values under "enum", "const", "default" and "examples" are data, so no branch below descends
    // into them; a member there that looks like a keyword does not disqualify the group.
    if (!kApplied.count(m.key) && !kIgnored.count(m.key)) return false;
    // The keys in these three maps are property names, patterns or definition names, not keywords,
    // so just their values are walked. A property called "maximum" under "properties" is therefore
    // no reason to skip.
    if (m.key == "properties" || m.key == "patternProperties" || m.key == "$defs") {
      for (const Member& sub : m.value.asObject())
        if (!onlyKnownKeywords(sub.value)) return false;
    } else if (m.key == "anyOf" || m.key == "allOf") {
      // These two hold a list of schemas, and one unknown keyword in any branch rules out the
      // whole group.
      for (const Value& sub : m.value.asList())
        if (!onlyKnownKeywords(sub)) return false;
    } else if (m.key == "items" || m.key == "additionalProperties" || m.key == "propertyNames" || m.key == "not" ||
               m.key == "if" || m.key == "then") {
      // Here the value is itself one schema, so it is passed on directly, without a loop over
      // members.
      if (!onlyKnownKeywords(m.value)) return false;
    }
  }
  return true;
}

// A case (or, with an empty test, every case of a group) whose verdict here
// differs from the suite's.
struct Known {
  // Path below the draft's folder with forward slashes, in the form relativeName returns, such as
  // "optional/format/date.json".
  const char* file;
  // Must equal the group's "description" in the suite character for character, including any odd
  // wording there.
  const char* group;
  // Either a case's exact "description" or empty text. An entry for a schema that does not compile
  // has to be empty, because that lookup passes no test name.
  const char* test;
  // One of the constants below. It is compared by address, so an entry must name the constant
  // itself; a literal with the same words would not count as equal.
  const char* reason;
};

// Since an unresolved reference allows everything, cases under this reason are ones the suite
// calls invalid and this validator accepts.
const char* const kRemote =
    "references are local pointers into the root only: $id, anchors and remote addresses are not followed, and a "
    "reference that resolves to nothing allows everything";
const char* const kRootRef = "\"#\" names the member whose key is the empty text, not the whole schema";
// For example, "%25" in a reference segment stays three characters and does not become "%", so the
// lookup misses a member whose key contains a plain percent sign.
const char* const kPercent = "reference segments decode ~0 and ~1 only, not percent-encoding";
const char* const kListRef = "references walk objects only: a segment below a list finds nothing";
// The one reason whose cases are expected to be refused here though the suite accepts them; the
// direction check in the test singles it out.
const char* const kVocabulary = "$schema is ignored: a meta-schema's vocabularies switch no keyword off";
const char* const kFormat = "format is an annotation: it is never asserted";
// The one reason that excuses a failed compile. Any other reason on a refused group fails the
// test.
const char* const kRegex =
    "patterns are portable patterns (a subset of RE2 syntax); a schema with any other pattern does not compile";

// Searched from the top, and the first match takes the hit. A duplicate, or a single-case entry
// placed after an empty-test entry for the same group, would never be hit and would fail the final
// loop. An empty-test entry needs just one differing case to stay valid, so it does not prove that
// the whole group differs.
const std::vector<Known> kKnown = {
    {"defs.json", "validate definition against metaschema", "invalid definition schema", kRemote},
    {"dynamicRef.json", "$ref to $dynamicRef finds detached $dynamicAnchor", "non-number is invalid", kRemote},
    {"optional/format-assertion.json", "schema that uses custom metaschema with format-assertion: false",
     "format-assertion: false: invalid string", kFormat},
    {"optional/format-assertion.json", "schema that uses custom metaschema with format-assertion: true",
     "format-assertion: true: invalid string", kFormat},
    {"optional/id.json", "$id inside an enum is not a real identifier", "no match on enum or $ref to $id", kRemote},
    {"optional/refOfUnknownKeyword.json", "reference internals of known non-applicator", "mismatch", kListRef},
    {"ref.json", "root pointer ref", "recursive mismatch", kRootRef},
    {"ref.json", "escaped pointer ref", "percent invalid", kPercent},
    {"ref.json", "remote ref, containing refs itself", "remote ref invalid", kRemote},
    {"ref.json", "Recursive references between schemas", "invalid tree", kRemote},
    {"ref.json", "refs with quote", "object with strings is invalid", kPercent},
    {"ref.json", "order of evaluation: $id and $ref on nested schema", "data is invalid against nested sibling",
     kRemote},
    {"ref.json", "refs with relative uris and defs", "", kRemote},
    {"ref.json", "relative refs with absolute uris and defs", "", kRemote},
    {"ref.json", "$id must be resolved against nearest parent, not just immediate parent", "non-number is invalid",
     kRemote},
    {"ref.json", "URN base URI with URN and JSON pointer ref", "a non-string is invalid", kRemote},
    {"ref.json", "simple URN base URI with $ref via the URN", "invalid under the URN IDed schema", kRemote},
    {"ref.json", "URN ref with nested pointer ref", "a non-string is invalid", kRemote},
    {"ref.json", "ref to if", "a non-integer is invalid due to the $ref", kRemote},
    {"ref.json", "ref to then", "a non-integer is invalid due to the $ref", kRemote},
    {"ref.json", "ref with absolute-path-reference", "an integer is invalid", kRemote},
    {"refRemote.json", "remote ref", "", kRemote},
    {"refRemote.json", "fragment within remote ref", "", kRemote},
    {"refRemote.json", "anchor within remote ref", "", kRemote},
    {"refRemote.json", "ref within remote ref", "", kRemote},
    {"refRemote.json", "base URI change", "", kRemote},
    {"refRemote.json", "base URI change - change folder", "", kRemote},
    {"refRemote.json", "base URI change - change folder in subschema", "", kRemote},
    {"refRemote.json", "root ref in remote ref", "", kRemote},
    {"refRemote.json", "remote ref with ref to defs", "", kRemote},
    {"refRemote.json", "Location-independent identifier in remote ref", "", kRemote},
    {"refRemote.json", "retrieved nested refs resolve relative to their URI not $id", "", kRemote},
    {"refRemote.json", "remote HTTP ref with different $id", "", kRemote},
    {"refRemote.json", "remote HTTP ref with different URN $id", "", kRemote},
    {"refRemote.json", "remote HTTP ref with nested absolute ref", "", kRemote},
    {"refRemote.json", "$ref to $ref finds detached $anchor", "", kRemote},
    {"vocabulary.json", "schema that uses custom metaschema with with no validation vocabulary",
     "no validation: invalid number, but it still validates", kVocabulary},
    {"optional/ecmascript-regex.json", "ECMA 262 regex escapes control codes with \\c and upper letter", "", kRegex},
    {"optional/ecmascript-regex.json", "ECMA 262 regex escapes control codes with \\c and lower letter", "", kRegex},
    {"optional/ecmascript-regex.json", "ECMA 262 \\s matches whitespace", "", kRegex},
    {"optional/ecmascript-regex.json", "ECMA 262 \\S matches everything but whitespace", "", kRegex},
    {"optional/ecmascript-regex.json", "patterns always use unicode semantics with pattern", "", kRegex},
    {"optional/ecmascript-regex.json", "pattern with non-ASCII digits", "", kRegex},
    {"optional/ecmascript-regex.json", "patterns always use unicode semantics with patternProperties", "", kRegex},
    {"optional/ecmascript-regex.json", "patternProperties with non-ASCII digits", "", kRegex},
    {"pattern.json", "pattern with Unicode property escape requires unicode mode", "", kRegex},
    {"patternProperties.json", "patternProperties with Unicode property escape", "", kRegex},
    {"optional/format/date-time.json", "validation of date-time strings", "", kFormat},
    {"optional/format/date.json", "validation of date strings", "", kFormat},
    {"optional/format/duration.json", "validation of duration strings", "", kFormat},
    {"optional/format/ecmascript-regex.json", "Python-specific regular expression syntax is not valid ECMA 262", "",
     kFormat},
    {"optional/format/ecmascript-regex.json", "\\a is not an ECMA 262 control escape", "", kFormat},
    {"optional/format/ecmascript-regex.json", "global inline flag groups are not valid ECMA 262", "", kFormat},
    {"optional/format/email.json", "validation of e-mail addresses", "", kFormat},
    {"optional/format/hostname.json", "validation of A-label (punycode) host names", "", kFormat},
    {"optional/format/hostname.json", "validation of host names", "", kFormat},
    {"optional/format/idn-email.json", "validation of an internationalized e-mail addresses", "", kFormat},
    {"optional/format/idn-hostname.json", "validation of internationalized host names", "", kFormat},
    {"optional/format/idn-hostname.json", "validation of separators in internationalized host names", "", kFormat},
    {"optional/format/ipv4.json", "validation of IP addresses", "", kFormat},
    {"optional/format/ipv6.json", "validation of IPv6 addresses", "", kFormat},
    {"optional/format/iri-reference.json", "validation of IRI References", "", kFormat},
    {"optional/format/iri.json", "validation of IRIs", "", kFormat},
    {"optional/format/json-pointer.json", "validation of JSON-pointers (JSON String Representation)", "", kFormat},
    {"optional/format/regex.json", "validation of regular expressions", "", kFormat},
    {"optional/format/relative-json-pointer.json", "validation of Relative JSON Pointers (RJP)", "", kFormat},
    {"optional/format/time.json", "validation of time strings", "", kFormat},
    {"optional/format/uri-reference.json", "validation of URI References", "", kFormat},
    {"optional/format/uri-template.json", "format: uri-template", "", kFormat},
    {"optional/format/uri.json", "validation of URIs", "", kFormat},
    {"optional/format/uuid.json", "uuid format", "", kFormat},
};

// generic_string gives forward slashes on every platform, which the file names in kKnown rely on;
// native separators would break the match on Windows.
std::string relativeName(const std::filesystem::path& p, const std::filesystem::path& root) {
  return std::filesystem::relative(p, root).generic_string();
}

// Each group ends in one of three ways: skipped by the keyword walk, refused by compile, or run
// case by case. Differences and refusals are looked up in kKnown, and the entries that were never
// needed are reported at the end.
TEST(SchemaSuite, Draft2020_12) {
  std::string suites = quortest::suitesDir();
  // GTEST_SKIP returns from the test body, so without the suites nothing below runs and the
  // unused-entry check cannot fail for lack of data.
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  std::filesystem::path root = std::filesystem::path(suites) / "json-schema-test-suite/tests/draft2020-12";
  if (!std::filesystem::is_directory(root))
    GTEST_SKIP() << root.string() << " is absent: JSON-Schema-Test-Suite not run";

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  // Directory iteration order is unspecified; sorting makes failures appear in the same order from
  // run to run.
  std::sort(files.begin(), files.end());

  // Runs parallel to kKnown: hits[i] counts the lookups that entry i answered.
  std::vector<int> hits(kKnown.size(), 0);
  // Finds the entry for a difference and records its use. Because a lookup counts as a hit, call
  // it only once a difference or refusal is established; asking about an agreeing case would hide
  // an entry that is no longer true.
  auto known = [&](const std::string& file, const std::string& group, const std::string& test) -> const Known* {
    for (size_t i = 0; i < kKnown.size(); ++i) {
      const Known& k = kKnown[i];
      // The names are compared as text, since one side is a std::string. With an empty test
      // argument, as for a refused group, just the entries with an empty test can match.
      if (file == k.file && group == k.group && (*k.test == 0 || test == k.test)) {
        ++hits[i];
        return &k;
      }
    }
    return nullptr;
  };

  // The case counts do not overlap: run, refused and skipped cases add up to the cases read.
  // Differing cases are a part of those run, whether listed or not.
  int groupsRun = 0, casesRun = 0, groupsSkipped = 0, casesSkipped = 0;
  int groupsRefused = 0, casesRefused = 0, casesDiffering = 0;
  for (const auto& path : files) {
    std::string file = relativeName(path, root);
    std::optional<std::string> text = quortest::readFile(path.string());
    // A fatal assertion, as is the parse check below: it leaves the test at once, so the text is
    // not dereferenced when absent, and neither the unused-entry loop nor the summary is reached.
    ASSERT_TRUE(text.has_value()) << file;
    StatusOr<Value> groups = ParseJSON(*text);
    ASSERT_TRUE(groups.ok()) << file << ": " << groups.status().text();
    for (const Value& g : groups->asList()) {
      Object group = g.asObject();
      std::string name(group.str("description"));
      const Value& schema = group.get("schema");
      List tests = group.list("tests");
      // The walk comes before compile, so a compile failure further down concerns a schema made of
      // known keywords and has to be explained by its pattern.
      if (!onlyKnownKeywords(schema)) {
        ++groupsSkipped;
        casesSkipped += static_cast<int>(tests.size());
        continue;
      }
      StatusOr<std::shared_ptr<const CompiledSchema>> compiled = CompiledSchema::compile(schema, schema);
      if (!compiled.ok()) {
        // No case has run yet, so the group is looked up as a whole.
        const Known* k = known(file, name, "");
        // The null test comes first because an unlisted group yields no entry. The expectation is
        // not fatal, so the group is still counted and the remaining ones still run.
        EXPECT_TRUE(k && k->reason == kRegex) << file << " / " << name << ": " << compiled.status().text();
        ++groupsRefused;
        casesRefused += static_cast<int>(tests.size());
        continue;
      }
      ++groupsRun;
      for (const Value& t : tests) {
        Object test = t.asObject();
        std::string testName(test.str("description"));
        const Value& data = test.get("data");
        ++casesRun;
        bool got = (*compiled)->valid(data);
        // Holds the two entry points to the same verdict: the first part of check's result must be
        // empty exactly when valid returns true. This is tested for every case run, also where the
        // suite disagrees.
        EXPECT_EQ(got, (*compiled)->check(data).first.empty()) << file << " / " << name << " / " << testName;
        // Agreement leaves before the lookup, so a listed case that now matches the suite gets no
        // hit here.
        if (got == test.get("valid").asBool()) continue;
        ++casesDiffering;
        const Known* k = known(file, name, testName);
        // This point is reached only when the verdicts differ, so the expected one is the opposite
        // of got: an accepted case prints "invalid".
        EXPECT_TRUE(k != nullptr) << file << " / " << name << " / " << testName << ": expected "
                                  << (got ? "invalid" : "valid") << ", data " << show(data);
        // Every listed reason makes this validator accept more, except the
        // ignored vocabularies, which make it refuse more.
        if (k) {
          // With kFormat, got must be true, as a bad date is accepted. With kVocabulary the right
          // side is false, so got must be false. A listed case that differs in the opposite
          // direction thus fails even though its entry was found.
          EXPECT_EQ(got, k->reason != kVocabulary) << file << " / " << name << " / " << testName;
        }
      }
    }
  }
  // Runs after all files, when the hits are complete. Zero means the case now agrees, the group
  // was skipped, an earlier entry took the match, or the names no longer fit the suite.
  for (size_t i = 0; i < kKnown.size(); ++i)
    EXPECT_GT(hits[i], 0) << "listed as a difference but agrees with the suite: " << kKnown[i].file << " / "
                          << kKnown[i].group << " / " << kKnown[i].test;
  // Printed even when expectations above failed, as those do not end the test. A jump in the
  // skipped count shows that the filter now excludes more of the suite, which no assertion here
  // would report by itself.
  std::printf(
      "JSON-Schema-Test-Suite draft2020-12: %d groups (%d cases) run, %d of the cases known to differ; "
      "%d groups (%d cases) refused for their patterns; %d groups (%d cases) skipped by the keyword "
      "filter\n",
      groupsRun, casesRun, casesDiffering, groupsRefused, casesRefused, groupsSkipped, casesSkipped);
}

}  // namespace
}  // namespace quorvane
