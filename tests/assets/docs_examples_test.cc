// Every ruleset, rule and golden-test example of the embedded documents and
// agent templates passes `quor check`, as agents and readers are told they
// do: a stale example fails here instead of teaching what no longer loads.
//
// The examples are the ```yaml and ```json blocks of the texts the program
// serves. The blocks of one section (under one "##" or "###" heading) are
// one example:
//   - a whole ruleset is checked as written, beside the other rulesets of
//     the section (a child finds its parent by id);
//   - fragments (a list of rules, or members of a ruleset such as params,
//     messages and tests; a rule's own members such as an `assert`) are
//     placed into one minimal ruleset, which is checked;
//   - a block preceded by a line "`<path>`:" is the file of that name (an
//     OpenAPI description the rulesets of the document refer to, say);
//   - other documents (OpenAPI descriptions, evaluation results, protocol
//     and request lines) are no ruleset examples; a block of any other
//     shape fails the test until it is classified here.
// What the examples leave out by convention is supplied: entity schemas
// that admit every path (unless the document gives the file), message
// texts for keys that no block of the section declares, and, in the table
// below, the few declarations, parents and derived rulesets that a section
// relies on.
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "cli/core/check.h"
#include "cli_test_util.h"
#include "derive/derive.h"
#include "host/yaml/document.h"
#include "quorvane/json/json.h"
#include "temp_dir.h"

namespace {

using quorvane::List;
using quorvane::Member;
using quorvane::Object;
using quorvane::Value;

// One fenced block.
struct Block {
  std::string lang;  // "yaml" or "json"
  int line = 0;      // of the opening fence, 1-based
  std::string text;
  std::string path;  // the file it is, when a "`<path>`:" line names it
};

struct Section {
  std::string heading;
  std::vector<Block> blocks;
};

// A text the program serves: a document or a template.
struct Source {
  std::string name;  // "docs/cookbook.md", "templates/agents/playbook.md"
  std::string text;
};

std::vector<Source> sources() {
  std::vector<Source> out;
  for (const auto& [topic, file] : quor::assets::docFiles())
    out.push_back({"docs/" + file, std::string(quor::assets::Doc(topic).value_or(""))});
  std::vector<std::string> templates = {"playbook.md", "skill.md", "cursor.mdc"};
  for (const std::string& a : quor::assets::ClaudeAgents()) templates.push_back("claude-agents/" + a);
  for (const std::string& t : templates) {
    std::string text(quor::assets::Template(t));
    // The placeholders agent install fills in.
    for (auto [from, to] : {std::pair{"{{rules}}", "rules"}, std::pair{"{{out}}", "out"}}) {
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::string_view(from).size(), to);
    }
    out.push_back({"templates/agents/" + t, text});
  }
  return out;
}

// The yaml and json blocks of a Markdown text, by section.
std::vector<Section> sections(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t from = 0;;) {
    size_t lf = text.find('\n', from);
    lines.emplace_back(text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  static const RE2 named(R"(^`([^`]+)`:\s*$)");
  std::vector<Section> out(1);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.starts_with("## ") || l.starts_with("### ")) {
      out.push_back({l, {}});
      continue;
    }
    if (!l.starts_with("```")) continue;
    Block b;
    b.lang = l.substr(3);
    b.line = static_cast<int>(i) + 1;
    for (size_t k = i; k-- > 0;) {
      if (lines[k].empty()) continue;
      RE2::FullMatch(lines[k], named, &b.path);
      break;
    }
    size_t end = i + 1;
    while (end < lines.size() && !lines[end].starts_with("```")) ++end;
    for (size_t k = i + 1; k < end; ++k) b.text += lines[k] + "\n";
    i = end;
    if (b.lang == "yaml" || b.lang == "yml" || b.lang == "json") out.back().blocks.push_back(std::move(b));
  }
  return out;
}

// Declarations, files and derived rulesets that a section relies on.
struct Derived {  // as `quor derive <source> --schema <schema> --id <id> -o <output>`
  std::string_view source = {}, schema = {}, id = {}, output = {};
};
struct Fixture {
  std::string_view source, heading;
  std::string_view context = {};            // ruleset members (YAML) merged into the section's fragments
  std::vector<std::string_view> with = {};  // headings of the same text whose examples belong to this section
  std::vector<std::pair<std::string_view, std::string_view>> files = {};  // (path, text)
  Derived derived = {};  // written beside the rulesets; the section's tests go into it when it has nothing else
};

const std::vector<Fixture>& fixtures() {
  static const Derived kTransferBaseline = {.source = "api/payments.openapi.yaml",
                                            .schema = "Transfer",
                                            .id = "acme.payments.transfer-generated",
                                            .output = "rules/payments-transfer-generated.ruleset.yaml"};
  static const std::vector<Fixture> table = {
      {.source = "docs/SPECIFICATION.md",
       .heading = "## 2. Layers and hierarchy",
       .context = "scope: [{level: businessUnit, id: payments}]\n",
       .files = {{"rules/payments.ruleset.yaml",
                  "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: acme.payments, version: 1.2.3, title: Payments}\n"
                  "scope:\n  - {level: organization, id: docs}\n"
                  "entities:\n  Transfer: {schema: {$ref: \"./transfer.schema.json#/$defs/Transfer\"}}\n"
                  "params:\n  maxTransferAmount: {type: number, default: 10000, overridePolicy: tighten-only, "
                  "tightenDirection: lower}\n"
                  "rules:\n  - id: payments.transfer.limit\n    kind: validation\n"
                  "    target: {entity: Transfer, field: /amount}\n"
                  "    operations: [create]\n    when: {op: exists, args: [{var: data.amount}]}\n"
                  "    assert: {op: lte, args: [{var: data.amount}, {var: params.maxTransferAmount}]}\n"
                  "    severity: warning\n    finding: {code: PAY-TRF-001, message: payments.tooHigh}\n"
                  "messages:\n  en:\n    payments.tooHigh: Too high.\n"}}},
      {.source = "docs/SPECIFICATION.md",
       .heading = "### 2.1 Vocabulary",
       .context = "types: {Iban: {base: string}}\n"},
      {.source = "docs/SPECIFICATION.md",
       .heading = "## 3. Rules",
       .context = "params: {maxQuantity: {type: integer, default: 10}}\n"},
      {.source = "docs/SPECIFICATION.md",
       .heading = "## 11. Conformance",
       .context = "params: {maxQuantity: {type: integer, default: 10}}\n",
       .with = {"## 3. Rules", "### 8.1 Findings"}},
      {.source = "docs/openapi.md",
       .heading = "## Entities reference component schemas",
       .context = "types: {Iban: {base: string}}\n"},
      {.source = "docs/openapi.md",
       .heading = "## Bindings and the x-quorvane extension",
       .context =
           "metadata: {id: acme.payments.transfer}\n"
           "entities: {Transfer: {schema: {$ref: \"../api/payments.openapi.yaml#/components/schemas/Transfer\"}}}\n"},
      {.source = "docs/openapi.md", .heading = "### Golden tests of a generated file", .derived = kTransferBaseline},
      {.source = "docs/openapi.md", .heading = "### Using the baseline", .derived = kTransferBaseline},
  };
  return table;
}

const Fixture* fixtureFor(const std::string& source, const std::string& heading) {
  for (const Fixture& f : fixtures())
    if (f.source == source && f.heading == heading) return &f;
  return nullptr;
}

// Members of the whole ruleset, and of a rule.
const std::set<std::string, std::less<>> kRulesetMembers = {
    "quorvane",  "kind",  "metadata",  "scope",          "extends",  "entities",      "types",    "params", "functions",
    "operators", "rules", "overrides", "conflictPolicy", "messages", "defaultLocale", "bindings", "tests"};
const std::set<std::string, std::less<>> kRuleMembers = {
    "id",          "kind",     "title",   "description",     "target",     "operations",     "triggers",
    "enforcement", "forEach",  "when",    "priority",        "enabled",    "overridePolicy", "tags",
    "assert",      "severity", "finding", "acknowledgement", "acceptance", "effects",        "assign",
    "commands"};

bool keysIn(const Object& o, const std::set<std::string, std::less<>>& names) {
  for (const Member& m : o)
    if (!names.count(m.key)) return false;
  return o.Len() > 0;
}

bool isRuleList(const Value& v) {
  if (!v.isList() || v.asList().empty()) return false;
  for (const Value& item : v.asList())
    if (!item.isObject() || !item.asObject().has("id") || !item.asObject().has("kind")) return false;
  return true;
}

// Documents of other kinds that the texts show: OpenAPI descriptions,
// evaluation results, and lines of JSON objects (engine protocol commands,
// resolutions sent with a request).
bool otherDocument(const Block& b, const quorvane::StatusOr<quor::host::ParsedDocument>& doc) {
  if (doc.ok() && doc->value.isObject()) {
    Object o = doc->value.asObject();
    return o.has("openapi") || (o.has("decision") && o.has("findings"));
  }
  if (doc.ok() || b.lang != "json") return false;
  size_t lines = 0;
  for (size_t from = 0; from < b.text.size();) {
    size_t lf = b.text.find('\n', from);
    std::string_view line = std::string_view(b.text).substr(from, lf - from);
    from = lf + 1;
    if (line.empty()) continue;
    auto v = quorvane::ParseJSON(line);
    if (!v.ok() || !v->isObject()) return false;
    ++lines;
  }
  return lines > 1;
}

// b merged into a: objects member by member, lists appended, anything else
// replaced.
Value merged(const Value& a, const Value& b) {
  if (a.isObject() && b.isObject()) {
    Object out = a.asObject().copy();
    for (const Member& m : b.asObject()) {
      const Value* old = out.find(m.key);
      out.Set(m.key, old ? merged(*old, m.value) : m.value);
    }
    return Value(out);
  }
  if (a.isList() && b.isList()) {
    List out = List::New();
    for (const Value& v : a.asList()) out.push_back(v);
    for (const Value& v : b.asList()) out.push_back(v);
    return Value(out);
  }
  return b;
}

Value yaml(std::string_view text) {
  auto doc = quor::host::parseDocument("fixture.yaml", text);
  EXPECT_TRUE(doc.ok()) << text;
  return doc.ok() ? doc->value : Value();
}

std::string jsonText(const Value& v) {
  auto text = quorvane::MarshalIndent(v, "  ");
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text + "\n" : "";
}

std::string dirOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? "" : path.substr(0, cut);
}

// What one section's example is made of, and what is wrong with it so far.
struct Example {
  std::vector<std::pair<std::string, std::string>> files;  // (path, text) below the example's directory
  std::vector<std::string> rulesets;                       // paths to check
  Value fragments = Value(Object::New());
  bool hasFragments = false;
  std::vector<std::string> faults;
};

void add(Example& ex, const std::string& where, const Block& b) {
  const std::string name = b.lang == "json" ? "block.json" : "block.yaml";
  auto doc = quor::host::parseDocument(name, b.text);
  if (!b.path.empty()) {
    // A named file of the document; a ruleset among them is checked.
    ex.files.emplace_back(b.path, b.text);
    if (b.path.find(".ruleset.") != std::string::npos) ex.rulesets.push_back(b.path);
    return;
  }
  if (otherDocument(b, doc)) return;
  if (!doc.ok()) {
    ex.faults.push_back(where + ": " + doc.status().text());
    return;
  }
  for (const quorvane::Problem& p : doc->problems) ex.faults.push_back(where + ": " + p.code + ": " + p.message);
  const Value& v = doc->value;
  if (v.isObject() && v.asObject().has("quorvane") && v.asObject().has("kind")) {
    std::string path = "rules/example-" + std::to_string(b.line) + ".ruleset." + (b.lang == "json" ? "json" : "yaml");
    ex.files.emplace_back(path, b.text);
    ex.rulesets.push_back(path);
    return;
  }
  Value piece;
  if (isRuleList(v)) {
    Object o = Object::New();
    o.Set("rules", v);
    piece = Value(o);
  } else if (v.isObject() && keysIn(v.asObject(), kRulesetMembers)) {
    piece = v;
  } else if (v.isObject() && keysIn(v.asObject(), kRuleMembers)) {
    // A rule's members: a rule around them.
    Value rule = merged(yaml("{id: docs.example, kind: validation, target: {entity: Example}, operations: [create], "
                             "assert: true, severity: error, finding: {code: DOCS-EX-001, message: docs.example}}"),
                        v);
    Object o = Object::New();
    o.Set("rules", Value(List::New({rule})));
    piece = Value(o);
  } else {
    ex.faults.push_back(where + ": neither a ruleset example nor a document of a known kind; classify it in " +
                        std::string(__FILE__));
    return;
  }
  ex.fragments = merged(ex.fragments, piece);
  ex.hasFragments = true;
}

// The minimal ruleset around the fragments: entities and message texts the
// fragments leave out are added.
Value assembled(const Value& fragments) {
  Value doc = merged(yaml("{quorvane: 1.0.0, kind: RuleSet, metadata: {id: docs.example, version: 1.0.0, title: "
                          "Example}, scope: [{level: organization, id: docs}], rules: []}"),
                     fragments);
  Object o = doc.asObject();
  Object entities = o.obj("entities").copy();
  std::string locale = o.get("defaultLocale").isString() ? std::string(o.str("defaultLocale")) : "en";
  Object messages = o.obj("messages").copy();
  Object texts = messages.obj(locale).copy();
  auto entity = [&](std::string_view name) {
    if (!name.empty() && !entities.has(name))
      entities.Set(name, yaml("{schema: {$ref: \"./entities.schema.json#/$defs/" + std::string(name) + "\"}}"));
  };
  for (const Value& r : o.list("rules")) {
    Object rule = r.asObject();
    Object target = rule.obj("target"), finding = rule.obj("finding");
    entity(target.str("entity"));
    std::string_view key = finding.str("message");
    if (!key.empty() && !texts.has(key)) texts.Set(key, Value::String("Message " + std::string(key) + "."));
  }
  for (const Value& t : o.list("tests")) {
    Object test = t.asObject();
    entity(test.str("entity"));
  }
  messages.Set(locale, Value(texts));
  Object out = o.copy();
  if (entities.Len() > 0) out.Set("entities", Value(entities));
  out.Set("messages", Value(messages));
  return Value(out);
}

// Schemas that admit every path, for the entity references whose files the
// example does not give.
void stubSchemas(const quortest::TempDir& dir, Example& ex) {
  std::map<std::string, Value> stubs;  // path -> document
  for (const std::string& rs : ex.rulesets) {
    auto doc = quor::host::readDocument(dir.at(rs), quor::host::fsutil::Origin::kNamed);
    if (!doc.ok() || !doc->value.isObject()) continue;
    for (const Member& e : doc->value.asObject().obj("entities")) {
      Object schemaRef = e.value.asObject().obj("schema");
      std::string ref(schemaRef.str("$ref"));
      size_t hash = ref.find('#');
      std::string file = ref.substr(0, hash);
      if (file.empty()) continue;
      std::string path = dirOf(rs).empty() ? file : dirOf(rs) + "/" + file;
      if (::access(dir.at(path).c_str(), F_OK) == 0 && !stubs.count(path)) continue;
      Value& root = stubs.try_emplace(path, Value(Object::New())).first->second;
      std::vector<std::string> segments;
      std::string fragment = hash == std::string::npos ? "" : ref.substr(hash + 1);
      for (size_t from = 1; from <= fragment.size();) {
        size_t slash = fragment.find('/', from);
        std::string s = fragment.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        for (size_t at; (at = s.find("~1")) != std::string::npos;) s.replace(at, 2, "/");
        for (size_t at; (at = s.find("~0")) != std::string::npos;) s.replace(at, 2, "~");
        segments.push_back(s);
        if (slash == std::string::npos) break;
        from = slash + 1;
      }
      Value schema = yaml("{type: object}");
      for (size_t i = segments.size(); i-- > 0;) {
        Object level = Object::New();
        level.Set(segments[i], schema);
        schema = Value(level);
      }
      root = merged(root, schema);
    }
  }
  for (const auto& [path, doc] : stubs) dir.write(path, jsonText(doc));
}

std::string reportText(const quor::cli::FileReport& r) {
  std::string out = r.readError;
  for (const quorvane::Problem& p : r.problems)
    out += "\n  " + p.code + ": " + p.message + (p.rule.empty() ? "" : " (" + p.rule + ")");
  for (const quor::cli::TestFailure& f : r.failures) {
    out += "\n  test " + f.name + ":";
    for (const std::string& reason : f.reasons) out += "\n    " + reason;
  }
  if (!r.testError.empty()) out += "\n  tests: " + r.testError;
  return out;
}

TEST(DocsExamples, EveryExamplePassesCheck) {
  for (const Source& src : sources()) {
    std::vector<Section> all = sections(src.text);
    // The named files of a text serve every section of it (an OpenAPI
    // description its rulesets refer to); named rulesets are checked in
    // their own section only.
    std::vector<std::pair<std::string, std::string>> shared;
    for (const Section& s : all)
      for (const Block& b : s.blocks)
        if (!b.path.empty() && b.path.find(".ruleset.") == std::string::npos) shared.emplace_back(b.path, b.text);

    for (const Section& section : all) {
      if (section.blocks.empty()) continue;
      const Fixture* fx = fixtureFor(src.name, section.heading);
      std::vector<const Block*> blocks;
      for (const Block& b : section.blocks) blocks.push_back(&b);
      if (fx) {
        for (std::string_view heading : fx->with)
          for (const Section& other : all)
            if (other.heading == heading)
              for (const Block& b : other.blocks) blocks.push_back(&b);
      }

      Example ex;
      for (const Block* b : blocks) add(ex, src.name + ":" + std::to_string(b->line), *b);
      const std::string where = src.name + " " + section.heading;
      quortest::TempDir dir;
      for (const auto& [path, text] : shared) dir.write(path, text);
      for (const auto& [path, text] : ex.files) dir.write(path, text);
      if (fx) {
        for (const auto& [path, text] : fx->files) {
          dir.write(std::string(path), std::string(text));
          if (path.find(".ruleset.") != std::string_view::npos) ex.rulesets.emplace_back(path);
        }
      }

      if (ex.hasFragments) {
        Value fragments = ex.fragments;
        if (fx && !fx->context.empty()) fragments = merged(yaml(fx->context), fragments);
        Object only = fragments.asObject();
        if (fx && !fx->derived.source.empty() && only.Len() == 1 && only.has("tests")) {
          // A tests file of a derived ruleset: attached by derive.
          dir.write("rules/example.tests.json", jsonText(only.get("tests")));
        } else {
          dir.write("rules/example.ruleset.json", jsonText(assembled(fragments)));
          ex.rulesets.push_back("rules/example.ruleset.json");
        }
      }
      if (fx && !fx->derived.source.empty()) {
        quor::derive::Options o;
        o.Schema = std::string(fx->derived.schema);
        o.ID = std::string(fx->derived.id);
        o.Output = dir.at(std::string(fx->derived.output));
        if (::access(dir.at("rules/example.tests.json").c_str(), F_OK) == 0)
          o.Tests = dir.at("rules/example.tests.json");
        auto derived = quor::derive::FromFile(dir.at(std::string(fx->derived.source)), o);
        if (derived.ok()) {
          dir.write(std::string(fx->derived.output), derived->Ruleset);
          ex.rulesets.push_back(std::string(fx->derived.output));
        } else {
          ex.faults.push_back("derive: " + derived.status().text());
        }
      }
      stubSchemas(dir, ex);

      for (const std::string& fault : ex.faults) ADD_FAILURE() << where << ": " << fault;
      for (const std::string& rs : ex.rulesets) {
        quortest::TestCli tc;
        quor::cli::Pipeline pipeline(tc.cli);
        quor::cli::FileReport report = pipeline.checkFile(dir.at(rs));
        EXPECT_TRUE(report.bad() == 0 && report.readError.empty()) << where << ": " << rs << ":" << reportText(report);
        EXPECT_EQ(tc.err->str(), "") << where << ": " << rs;
      }
    }
  }
}

}  // namespace
