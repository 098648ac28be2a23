// Helpers shared by the evaluation and golden tests: JSON from text, small
// ruleset documents around a list of rules, compiled with Load or read from
// a hand-made manifest, and the written form of a result.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../support/json_text.h"
#include "../support/support.h"
#include "quorvane/evaluate/evaluate.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/manifest.h"
#include "quorvane/ruleset/ruleset.h"

namespace evaltest {

using namespace quorvane;

using quortest::normalizedJson;

// A ruleset document: the entity Order (its email fields bound to the type
// email), the given rules and messages, and further root members given as
// JSON text without braces ("\"conflictPolicy\": \"priority\"").
inline std::string documentText(std::string_view rules, std::string_view messages = "{}", std::string_view extra = "") {
  std::string doc = R"({"quorvane": "1.0.0", "kind": "RuleSet",
    "metadata": {"id": "t.rules", "version": "1.0.0", "title": "Test rules"},
    "scope": [{"level": "org", "id": "acme"}],
    "entities": {"Order": {"schema": {"$ref": "order.json#/Order"},
                           "fieldTypes": {"/email": "email", "/backup": "email"}}},
    "types": {"email": {"base": "string"}},
    "params": {"limit": {"type": "number", "default": 100}},)";
  if (!extra.empty()) {
    doc += extra;
    doc += ",";
  }
  doc += "\"rules\": ";
  doc += rules;
  doc += ", \"messages\": ";
  doc += messages;
  doc += "}";
  return doc;
}

inline RuleSet load(const Value& document) {
  StatusOr<RuleSet> rs = Load(document, Loading());
  if (!rs.ok()) {
    ADD_FAILURE() << "Load: " << rs.status().text();
    return *FromManifest(normalizedJson(R"({"id": "", "version": "", "checksum": "", "channel": "server",
                                            "rules": []})"));
  }
  return *rs;
}

inline RuleSet load(std::string_view rules, std::string_view messages = "{}", std::string_view extra = "") {
  return load(normalizedJson(documentText(rules, messages, extra)));
}

// A RuleSet from a hand-made manifest: members that a document would not
// admit can be written here.
inline RuleSet fromManifest(std::string_view manifest) {
  StatusOr<RuleSet> rs = FromManifest(normalizedJson(manifest));
  EXPECT_TRUE(rs.ok()) << rs.status().text();
  return rs.ok() ? *rs : RuleSet(*FromManifest(normalizedJson(R"({"id": "", "version": "", "checksum": "",
                                                                  "channel": "server", "rules": []})")));
}

inline Result evaluateOk(const RuleSet& rs, std::string_view request, std::string_view channel = "",
                         const Operators* ops = nullptr) {
  StatusOr<Result> r = Evaluate(rs, normalizedJson(request), channel, ops);
  EXPECT_TRUE(r.ok()) << r.status().text();
  return r.ok() ? *r : Result();
}

// The result as the command line prints it: indented by two blanks, with a
// final line feed.
inline std::string written(const Value& v) {
  StatusOr<std::string> text = MarshalIndent(v, "  ");
  EXPECT_TRUE(text.ok()) << text.status().text();
  return text.ok() ? *text + "\n" : std::string();
}

// "rule code status resolution blocking" of each finding, one per line.
inline std::string findingsDump(const Result& r) {
  std::string out;
  for (const Finding& f : r.findings) {
    out += f.rule + " " + f.code + " " + f.status + " " + f.resolution + (f.blocking ? " blocking" : "") +
           (f.detail.empty() ? "" : ": " + f.detail) + "\n";
  }
  return out;
}

inline std::string ruleIds(const Result& r) {
  std::string out;
  for (const Finding& f : r.findings) out += (out.empty() ? "" : " ") + f.rule;
  return out;
}

// The fixtures of tests/evaluate/testdata (QUOR_TESTS_DIR when it is set).
inline std::string testdata(const std::string& name) {
  std::string dir = quortest::testsDir();
  if (dir.empty()) {
    std::string self = __FILE__;
    dir = self.substr(0, self.rfind('/')) + "/..";
  }
  return dir + "/evaluate/testdata/" + name;
}

}  // namespace evaltest
