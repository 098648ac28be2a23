// Resolution of a ruleset document against its parent chain and overrides:
// the problems (code, exact message, rule), the merged vocabulary, the
// resolved ruleset's shape and its checksum.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json_text.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/loading.h"
#include "quorvane/values/values.h"

namespace {

using namespace quorvane;

using quortest::normalizedJson;

// The text keeps members in the order the value holds them, so a comparison with it pins order as
// well as content. That differs from canonical(), which sorts the keys: the entities of a child
// that come back in the wrong place fail here but would pass there.
std::string compact(const Value& v) {
  std::string out;
  appendValue(out, v, "", 0);
  return out;
}

// Each of the three scopes starts with the entries of the one before it and adds one more. That is
// what a child needs: its scope has to repeat the parent's entries and then go further. A root
// uses the first, its child the second and a grandchild the third.
constexpr std::string_view kScope1 = R"([{"level":"enterprise","id":"acme"}])";
constexpr std::string_view kScope2 = R"([{"level":"enterprise","id":"acme"},{"level":"unit","id":"pay"}])";
constexpr std::string_view kScope3 =
    R"([{"level":"enterprise","id":"acme"},{"level":"unit","id":"pay"},{"level":"team","id":"t1"}])";

// A valid document with the required members, then `extra` members. A member
// of `extra` may repeat a required one: the reader keeps the later value.
std::string ruleset(std::string_view id, std::string_view version, std::string_view scope,
                    std::string_view extra = {}) {
  // The text is joined without escaping. `id` and `version` must therefore hold no quotes or
  // backslashes, and `scope` must already be a JSON array.
  std::string t = R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":")";
  t += id;
  t += R"(","version":")";
  t += version;
  t += R"(","title":"T"},"scope":)";
  t += scope;
  // The empty rules array has to come before `extra`, since a later member wins. Passing
  // "rules":[...] in `extra` then replaces it; the other way round the rules of a test would be
  // lost.
  t += R"(,"rules":[])";
  // The comma is written only when something follows it, because a trailing comma would make the
  // JSON invalid. For the same reason `extra` must not begin with a comma of its own.
  if (!extra.empty()) {
    t += ",";
    t += extra;
  }
  t += "}";
  return t;
}

// Gives a bare member without braces, meant as `extra` for ruleset(). `more` lands inside the
// single extends entry, right after the version, so unlike `extra` it has to bring its own leading
// comma, as the checksum pins do with ,"checksum":"...".
std::string extendsOf(std::string_view parent, std::string_view version, std::string_view more = {}) {
  std::string t = R"("extends":[{"ruleset":")";
  t += parent;
  t += R"(","version":")";
  t += version;
  t += "\"";
  t += more;
  t += "}]";
  return t;
}

// A document of the chain root <- sub (scope one level deeper).
std::string sub(std::string_view extra = {}) {
  // The constraint ^1.0.0 accepts the 1.0.0 that most roots here carry. A test that needs another
  // constraint, scope or pin builds its child with ruleset() and extendsOf() directly.
  std::string members = extendsOf("root", "^1.0.0");
  if (!extra.empty()) members += std::string(",") + std::string(extra);
  return ruleset("sub", "1.0.0", kScope2, members);
}

// Names no overridePolicy. The tests still expect a weaker severity on it to be refused, so a
// validation rule without a policy is treated as tighten-only.
constexpr std::string_view kRule1 =
    R"({"id":"r1","kind":"validation","target":{"entity":"order"},"operations":["create"],)"
    R"("assert":true,"severity":"error","finding":{"code":"ORD-1","message":"m1"}})";
// The only rule here with the policy "locked". An override of it fails even when it sets nothing
// weaker, such as enabled to true.
constexpr std::string_view kLockedRule2 =
    R"({"id":"r2","kind":"x-note","target":{"entity":"order"},"operations":["create"],"overridePolicy":"locked"})";
// Not part of rootDoc(), so a child can add r3 as its own rule without a clash with an inherited
// id.
constexpr std::string_view kRule3 =
    R"({"id":"r3","kind":"x-note","target":{"entity":"order"},"operations":["create"]})";

// Built once, on the first call, and valid until the program ends, so callers may keep the
// reference. Its three params differ in policy: maxAmount may only go down from 1000, fixed is
// locked and count names no policy. The problem cases rely on these names, types and defaults, so
// a change here can alter which problem they meet first.
const std::string& rootDoc() {
  static const std::string text = ruleset(
      "root", "1.0.0", kScope1,
      R"("params":{"maxAmount":{"type":"number","default":1000,"overridePolicy":"tighten-only","tightenDirection":"lower"},)"
      R"("fixed":{"type":"string","default":"a","overridePolicy":"locked"},"count":{"type":"integer","default":1}},)"
      R"("entities":{"order":{"schema":{"$ref":"order.json#/Order"},"fieldTypes":{"/total":"money"}}},)"
      R"("functions":{"f":{"params":["a"],"body":{"var":"arg.a"}}},)"
      R"("rules":[)" +
          std::string(kRule1) + "," + std::string(kLockedRule2) + "]");
  return text;
}

// The first string of a pair is the key under which a parent is looked up; it is not taken from
// the document. Parents are stored as parsed, and a text of "null" gives a registered null, which
// resolution reports as not found.
Loading registry(const std::vector<std::pair<std::string, std::string>>& docs) {
  Loading l;
  for (const auto& [id, text] : docs) {
    StatusOr<Value> v = ParseJSON(text);  // resolve normalizes parents itself
    // EXPECT and not ASSERT, because the ASSERT macros of GoogleTest work only in functions
    // returning void. After a parse failure the loop goes on and stores an empty Value, so the
    // failure is recorded without dereferencing a result that is not there.
    EXPECT_TRUE(v.ok()) << v.status().text() << "\n" << text;
    l.parents[id] = v.ok() ? *v : Value();
  }
  return l;
}

// The document goes through normalizedJson before resolve sees it, whereas the parents do not. The
// empty last argument means that no other document is being resolved, so a cycle can only come
// from the registry and the document itself.
StatusOr<Object> load(const Loading& l, const std::string& text) { return resolve(l, normalizedJson(text), {}); }

// One document, its registry and the single problem expected. `want` is filled in the order code,
// message, rule; the rule stays empty unless the problem belongs to a rule, and even then an
// override of an unknown rule leaves it empty.
struct ProblemCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> parents;
  std::string document;
  Problem want;
};

// Resolution stops at the first problem of this sort, so a case with two faults shows which test
// runs first. In the version case, a extends b and b asks for a 2.0.0 while a is 1.0.0: the
// mismatch is reported although following a again would close a cycle. In the same way the
// checksum is tested before the scope, a lock before the type, and the type before the direction
// of a tighten-only param. Reordering the checks in resolve changes what these cases report.
TEST(Resolve, EachProblemHasItsCodeMessageAndRule) {
  // 64 hex digits are the length of a SHA-256 digest, so the pin has the right form and the case
  // gets past the schema to the comparison of checksums.
  const std::string zeros(64, '0');
  const std::vector<ProblemCase> cases = {
      {"cycle through two documents",
       {{"a", ruleset("a", "1.0.0", kScope1, extendsOf("b", "1.0.0"))},
        {"b", ruleset("b", "1.0.0", kScope1, extendsOf("a", "1.0.0"))}},
       ruleset("a", "1.0.0", kScope1, extendsOf("b", "1.0.0")),
       {"EXTENDS_CYCLE", "extends cycle through a", ""}},
      {"document extending itself",
       {{"a", ruleset("a", "1.0.0", kScope1, extendsOf("a", "1.0.0"))}},
       ruleset("a", "1.0.0", kScope1, extendsOf("a", "1.0.0")),
       {"EXTENDS_CYCLE", "extends cycle through a", ""}},
      {"version mismatch comes before the cycle",
       {{"b", ruleset("b", "1.0.0", kScope1, extendsOf("a", "2.0.0"))},
        {"a", ruleset("a", "1.0.0", kScope1, extendsOf("b", "1.0.0"))}},
       ruleset("a", "1.0.0", kScope1, extendsOf("b", "1.0.0")),
       {"EXTENDS_VERSION_MISMATCH", "b: parent a is 1.0.0, need 2.0.0", ""}},
      {"parent missing from the registry", {}, sub(), {"EXTENDS_NOT_FOUND", "sub: parent root not found", ""}},
      {"parent registered as null", {{"root", "null"}}, sub(), {"EXTENDS_NOT_FOUND", "sub: parent root not found", ""}},
      {"parent version below the constraint",
       {{"root", ruleset("root", "1.4.2", kScope1)}},
       ruleset("sub", "1.0.0", kScope2, extendsOf("root", "1.2.0")),
       {"EXTENDS_VERSION_MISMATCH", "sub: parent root is 1.4.2, need 1.2.0", ""}},
      {"a problem of the parent's own chain is passed on unchanged",
       {{"root", ruleset("root", "1.0.0", kScope1, extendsOf("missing", "1.0.0"))}},
       sub(),
       {"EXTENDS_NOT_FOUND", "root: parent missing not found", ""}},
      {"checksum pin that differs",
       {{"root", rootDoc()}},
       ruleset("sub", "1.0.0", kScope2, extendsOf("root", "^1.0.0", R"(,"checksum":"sha256:)" + zeros + "\"")),
       {"EXTENDS_CHECKSUM_MISMATCH", "sub: parent root checksum differs", ""}},
      {"checksum pin comes before the scope test",
       {{"root", rootDoc()}},
       ruleset("sub", "1.0.0", kScope1, extendsOf("root", "^1.0.0", R"(,"checksum":"sha256:)" + zeros + "\"")),
       {"EXTENDS_CHECKSUM_MISMATCH", "sub: parent root checksum differs", ""}},
      {"scope equal to the parent's",
       {{"root", rootDoc()}},
       ruleset("sub", "1.0.0", kScope1, extendsOf("root", "^1.0.0")),
       {"SCOPE_NOT_NARROWER", "sub: scope must extend the scope of root", ""}},
      {"scope with a different first entry",
       {{"root", rootDoc()}},
       ruleset("sub", "1.0.0", R"([{"level":"enterprise","id":"other"},{"level":"unit","id":"pay"}])",
               extendsOf("root", "^1.0.0")),
       {"SCOPE_NOT_NARROWER", "sub: scope must extend the scope of root", ""}},
      {"scope entry with an extra x- member",
       {{"root", rootDoc()}},
       ruleset("sub", "1.0.0", R"([{"level":"enterprise","id":"acme","x-note":1},{"level":"unit","id":"pay"}])",
               extendsOf("root", "^1.0.0")),
       {"SCOPE_NOT_NARROWER", "sub: scope must extend the scope of root", ""}},
      {"inherited param declared again, identically",
       {{"root", rootDoc()}},
       sub(R"("params":{"count":{"type":"integer","default":1}},"functions":{"f":{"params":[],"body":1}})"),
       {"PARAM_REDEFINED", "sub: param count is inherited; use overrides.params", ""}},
      {"default that does not fit the type",
       {},
       ruleset("solo", "1.0.0", kScope1, R"("params":{"n":{"type":"integer","default":2.5}})"),
       {"PARAM_TYPE_MISMATCH", "solo: default of param n is not a integer", ""}},
      {"inherited field binding changed",
       {{"root", rootDoc()}},
       sub(R"("entities":{"order":{"schema":{"$ref":"o.json"},"fieldTypes":{"/tax":"money","/total":"rate"}}})"),
       {"FIELD_TYPE_REBOUND", "sub: order/total is bound to money by a parent", ""}},
      {"inherited function defined again",
       {{"root", rootDoc()}},
       sub(R"("functions":{"f":{"params":["a"],"body":{"var":"arg.a"}}})"),
       {"FUNCTION_REDEFINED", "sub: function f is inherited and cannot be redefined", ""}},
      {"override of an unknown param",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"params":{"nope":1}})"),
       {"PARAM_UNKNOWN", "sub: override of unknown param nope", ""}},
      {"override of a locked param, even with a value of the wrong type",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"params":{"fixed":5}})"),
       {"PARAM_LOCKED", "sub: param fixed is locked by root@1.0.0", ""}},
      {"override of an integer param with a fraction",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"params":{"count":10.5}})"),
       {"PARAM_TYPE_MISMATCH", "sub: override of param count is not a integer", ""}},
      {"type test comes before the tighten-only test",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"params":{"maxAmount":"low"}})"),
       {"PARAM_TYPE_MISMATCH", "sub: override of param maxAmount is not a number", ""}},
      {"tighten-only param moved the wrong way",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"params":{"maxAmount":1500}})"),
       {"PARAM_LOOSENED", "sub: param maxAmount may only move lower", ""}},
      {"override of an unknown rule",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"rules":[{"rule":"nope","set":{"enabled":true},"reason":"x"}]})"),
       {"RULE_UNKNOWN", "sub: override of unknown rule nope", ""}},
      {"override of one of the document's own rules",
       {{"root", rootDoc()}},
       sub(R"("rules":[)" + std::string(kRule3) +
           R"(],"overrides":{"rules":[{"rule":"r3","set":{"enabled":true},"reason":"x"}]})"),
       {"RULE_UNKNOWN", "sub: override of unknown rule r3", ""}},
      {"override of a locked rule",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"rules":[{"rule":"r2","set":{"enabled":true},"reason":"x"}]})"),
       {"RULE_LOCKED", "sub: rule r2 is locked by root@1.0.0", "r2"}},
      {"override that loosens a rule",
       {{"root", rootDoc()}},
       sub(R"("overrides":{"rules":[{"rule":"r1","set":{"severity":"warning"},"reason":"x"}]})"),
       {"RULE_LOOSENED", "sub: rule r1 is tighten-only", "r1"}},
      {"own rule with an inherited id",
       {{"root", rootDoc()}},
       sub(R"("rules":[)" + std::string(kRule1) + "]"),
       {"RULE_DUPLICATE", "sub: duplicate rule id r1", "r1"}},
      {"two own rules with one id",
       {},
       ruleset("solo", "1.0.0", kScope1, R"("rules":[)" + std::string(kRule3) + "," + std::string(kRule3) + "]"),
       {"RULE_DUPLICATE", "solo: duplicate rule id r3", "r3"}},
  };
  for (const ProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    StatusOr<Object> r = load(registry(c.parents), c.document);
    // ASSERT leaves the whole test, not just this pass of the loop, so the cases after a failing
    // one do not run. The trace set above names the case that stopped it.
    ASSERT_FALSE(r.ok());
    const std::vector<Problem>* problems = r.status().loadProblems();
    // loadProblems() is null for an error that is not a list of problems, so the pointer has to be
    // checked before the list is read.
    ASSERT_NE(problems, nullptr) << r.status().text();
    ASSERT_EQ(problems->size(), 1u) << r.status().text();
    EXPECT_EQ((*problems)[0], c.want);
    // The text of a single problem is its code, a colon and the message. The rule id is not a
    // separate part of it, so only the comparison above checks that member.
    EXPECT_EQ(r.status().text(), c.want.code + ": " + c.want.message);
  }
}

// Schema problems are gathered, unlike those of the later stages, which end resolution one at a
// time. The tests ask for at least two and not for an exact number, so a schema that reports more
// detail still passes.
TEST(Resolve, SchemaProblemsOfTheDocumentOrItsParentComeAllAtOnce) {
  // The document itself: two problems (no kind, a bad version).
  StatusOr<Object> r = load(
      {},
      R"({"quorvane":"1.0.0","metadata":{"id":"a","version":"x","title":"T"},"scope":[{"level":"l","id":"x"}],"rules":[]})");
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.status().loadProblems(), nullptr);
  EXPECT_GE(r.status().loadProblems()->size(), 2u) << r.status().text();
  for (const Problem& p : *r.status().loadProblems()) EXPECT_EQ(p.code, "SCHEMA_INVALID");

  // The parent: its problems, before its version is looked at.
  Loading l = registry({{"root", R"({"kind":"RuleSet","metadata":{"id":"root","version":"9.9.9"}})"}});
  // This parent lacks several required members and has version 9.9.9, which ^1.0.0 does not
  // accept. Had the version been looked at first, the result would be one EXTENDS_VERSION_MISMATCH
  // instead of several SCHEMA_INVALID.
  r = load(l, sub());
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.status().loadProblems(), nullptr);
  EXPECT_GE(r.status().loadProblems()->size(), 2u) << r.status().text();
  for (const Problem& p : *r.status().loadProblems()) {
    EXPECT_EQ(p.code, "SCHEMA_INVALID");
    EXPECT_EQ(p.rule, "");
  }
}

TEST(Resolve, ParentThatCannotBeNormalizedEndsWithThatError) {
  // 1e400 is well-formed JSON, so registry() parses it without complaint. The largest double is
  // about 1.8e308, so the number is refused only later, when resolve normalizes the parent.
  Loading l = registry({{"root", ruleset("root", "1.0.0", kScope1, R"("x-big":1e400)")}});
  StatusOr<Object> r = load(l, sub());
  ASSERT_FALSE(r.ok());
  // This failure is a plain error without a problem list. Callers that read loadProblems() without
  // a null check would break on it.
  EXPECT_EQ(r.status().kind(), ErrorKind::Plain);
  EXPECT_EQ(r.status().loadProblems(), nullptr);
  EXPECT_EQ(r.status().text(), "quorvane: the number 1e400 is outside the range of a double");
}

TEST(Resolve, MinimalDocumentHasTheFixedMembersInOrder) {
  StatusOr<Object> r = load({}, ruleset("solo", "1.0.0", kScope1));
  ASSERT_TRUE(r.ok()) << r.status().text();
  // All these members are present even when the document gives nothing for them, so a reader of
  // the resolved ruleset need not test for them. id and version are lifted out of metadata, while
  // kind, metadata and the title do not come through.
  EXPECT_EQ(r->Keys(), (std::vector<std::string>{"quorvane", "id", "version", "scope", "conflictPolicy",
                                                 "defaultLocale", "entities", "types", "params", "functions",
                                                 "operators", "rules", "messages", "checksum"}));
  std::string withoutChecksum = compact(Value(*r));
  // Cuts from the checksum to the end of the text, closing brace included, which is why the
  // expected text has no final brace. It relies on the checksum being the last member. Without
  // one, find gives npos and erase throws std::out_of_range.
  withoutChecksum.erase(withoutChecksum.find(",\"checksum\""));
  EXPECT_EQ(withoutChecksum,
            R"({"quorvane":"1.0.0","id":"solo","version":"1.0.0","scope":[{"level":"enterprise","id":"acme"}],)"
            R"("conflictPolicy":"fail","defaultLocale":"en","entities":{},"types":{},"params":{},)"
            R"("functions":{},"operators":{},"rules":[],"messages":{})");

  r = load({}, ruleset("solo", "1.0.0", kScope1, R"("conflictPolicy":"priority","defaultLocale":"fr")"));
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(r->str("conflictPolicy"), "priority");
  EXPECT_EQ(r->str("defaultLocale"), "fr");
}

// A parent with every kind of vocabulary and a child that adds to, replaces
// and overrides it.
const std::string& vocabularyRoot() {
  // r1 starts as a warning, unlike kRule1, so that a child has room to raise it to error. The
  // default of 1000 likewise leaves room below for a tighten-only param.
  static const std::string text = ruleset(
      "root", "1.0.0", kScope1,
      R"("entities":{"order":{"schema":{"$ref":"order.json#/Order"},"fieldTypes":{"/total":"money"}},"client":{"schema":{"$ref":"c.json#/C"}}},)"
      R"("types":{"money":{"base":"number"},"code":{"base":"string"}},)"
      R"("operators":{"x-geo":{"description":"geo"}},)"
      R"("params":{"maxAmount":{"type":"number","default":1000,"overridePolicy":"tighten-only","tightenDirection":"lower"}},)"
      R"("functions":{"f":{"params":["a"],"body":{"var":"arg.a"}}},)"
      R"("messages":{"en":{"m1":"Too much","m2":"Other"}},)"
      R"("rules":[{"id":"r1","kind":"validation","target":{"entity":"order"},"operations":["create"],"assert":true,"severity":"warning","finding":{"code":"ORD-1","message":"m1"}}])");
  return text;
}

const std::string& vocabularySub() {
  // Both overrides go the permitted way: maxAmount from 1000 down to 500 and r1 from warning up to
  // error. The version is 2.0.0, so a grandchild has to ask for ^2.0.0. Several members are
  // written in another order than the parent's, so that the merged order can be told from the
  // written one.
  static const std::string text = ruleset(
      "sub", "2.0.0", kScope2,
      extendsOf("root", "^1.0.0") +
          R"(,"entities":{"order":{"description":"Orders","schema":{"$ref":"order2.json#/Order"},"fieldTypes":{"/total":"money","/tax":"money"}}},)"
          R"("types":{"money":{"base":"integer"},"rate":{"base":"number"}},)"
          R"("operators":{"x-geo":{"description":"geo2"}},)"
          R"("params":{"limit":{"type":"integer","default":3}},)"
          R"("functions":{"g":{"params":[],"body":1}},)"
          R"("messages":{"fr":{"m1":"Trop"},"en":{"m1":"Too much!"}},)"
          R"("overrides":{"params":{"maxAmount":500},"rules":[{"rule":"r1","set":{"severity":"error"},"reason":"stricter"}]},)"
          R"("rules":[{"id":"r9","kind":"x-note","target":{"entity":"client"},"operations":["update"]}])");
  return text;
}

TEST(Resolve, ChildMergesItsVocabularyOverWhatItInherits) {
  Loading l = registry({{"root", vocabularyRoot()}});
  StatusOr<Object> r = load(l, vocabularySub());
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(r->str("id"), "sub");
  // Inside an entity, schema is replaced as a whole, while fieldTypes is merged by path. Members
  // already known keep their place and new ones go last: the child writes description first, yet
  // it ends up after fieldTypes. An entity the child does not mention, client, is passed on as it
  // was.
  EXPECT_EQ(
      compact(r->get("entities")),
      R"({"order":{"schema":{"$ref":"order2.json#/Order"},"fieldTypes":{"/total":"money","/tax":"money"},"description":"Orders"},)"
      R"("client":{"schema":{"$ref":"c.json#/C"}}})");
  // A type is replaced as a whole, not merged: money becomes integer in its old place, code stays
  // and the new rate is added at the end. Operators follow the same rule.
  EXPECT_EQ(compact(r->get("types")),
            R"({"money":{"base":"integer"},"code":{"base":"string"},"rate":{"base":"number"}})");
  EXPECT_EQ(compact(r->get("operators")), R"({"x-geo":{"description":"geo2"}})");
  // An override changes only `value`. The default stays 1000 and the origin remains the document
  // that declared the param, not the one that overrode it. A param without an override gets its
  // default as value, as limit does with 3.
  EXPECT_EQ(
      compact(r->get("params")),
      R"({"maxAmount":{"type":"number","default":1000,"overridePolicy":"tighten-only","tightenDirection":"lower","value":500,"origin":"root@1.0.0"},)"
      R"("limit":{"type":"integer","default":3,"value":3,"origin":"sub@2.0.0"}})");
  EXPECT_EQ(
      compact(r->get("functions")),
      R"({"f":{"params":["a"],"body":{"var":"arg.a"},"origin":"root@1.0.0"},"g":{"params":[],"body":1,"origin":"sub@2.0.0"}})");
  // Messages are merged by locale and then by key: the child's en replaces m1 but leaves m2 in
  // place. fr comes after en although the child writes it first, since inherited locales keep
  // their position.
  EXPECT_EQ(compact(r->get("messages")), R"({"en":{"m1":"Too much!","m2":"Other"},"fr":{"m1":"Trop"}})");
  // Inherited rules come first, in the parent's order, then the child's own. The overridden r1
  // keeps its place and origin and gains overriddenBy; r9 has no such member because nothing
  // overrode it.
  EXPECT_EQ(
      compact(r->get("rules")),
      R"([{"id":"r1","kind":"validation","target":{"entity":"order"},"operations":["create"],"assert":true,)"
      R"("severity":"error","finding":{"code":"ORD-1","message":"m1"},"origin":"root@1.0.0","overriddenBy":"sub@2.0.0"},)"
      R"({"id":"r9","kind":"x-note","target":{"entity":"client"},"operations":["update"],"origin":"sub@2.0.0"}])");
}

TEST(Resolve, GrandchildReplacesOverriddenByInPlaceAndJudgesTheInheritedValue) {
  Loading l = registry({{"root", vocabularyRoot()}, {"sub", vocabularySub()}});
  auto team = [](std::string_view overrides) {
    // The overrides are the only part that varies. The scope must be the three-entry one, since
    // sub already uses two entries, and the registry must hold both root and sub, because sub's
    // own parent is resolved too.
    return ruleset("team", "1.0.0", kScope3, extendsOf("sub", "^2.0.0") + R"(,"overrides":)" + std::string(overrides));
  };
  StatusOr<Object> r =
      load(l, team(R"({"params":{"maxAmount":500},"rules":[{"rule":"r1","set":{"enabled":true},"reason":"x"}]})"));
  ASSERT_TRUE(r.ok()) << r.status().text();
  // overriddenBy holds only the latest document: team takes the place of sub, at the same
  // position. enabled follows it because the rule had no such member before and new members are
  // added at the end. The severity that sub raised to error is kept.
  EXPECT_EQ(compact(r->list("rules")[0]),
            R"({"id":"r1","kind":"validation","target":{"entity":"order"},"operations":["create"],"assert":true,)"
            R"("severity":"error","finding":{"code":"ORD-1","message":"m1"},"origin":"root@1.0.0",)"
            R"("overriddenBy":"team@1.0.0","enabled":true})");
  // Setting 500 again is accepted, since an equal value does not loosen the param. Neither sub nor
  // team shows up here: a param carries no record of who overrode it, only its origin.
  EXPECT_EQ(
      compact(r->obj("params").get("maxAmount")),
      R"({"type":"number","default":1000,"overridePolicy":"tighten-only","tightenDirection":"lower","value":500,"origin":"root@1.0.0"})");

  // 800 is below the declared 1000 but above the 500 that sub set.
  r = load(l, team(R"({"params":{"maxAmount":800}})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), "PARAM_LOOSENED: team: param maxAmount may only move lower");
}

TEST(Resolve, ParamOverridePolicies) {
  struct Case {
    const char* declaration;  // the param "p" in the parent
    const char* value;        // the child's override
    bool loosens;
  };
  // The bound itself is allowed in a tighten-only param: against 10 with direction lower, 10.0
  // passes and 10.000001 fails. With direction higher, 11 passes and 9 fails. A param that names
  // no policy behaves as an open one, so -3 is accepted for a default of 10; this is the opposite
  // of a validation rule, which is tighten-only by default.
  const Case cases[] = {
      {R"({"type":"number","default":10,"overridePolicy":"tighten-only","tightenDirection":"lower"})", "5", false},
      {R"({"type":"number","default":10,"overridePolicy":"tighten-only","tightenDirection":"lower"})", "10.0", false},
      {R"({"type":"number","default":10,"overridePolicy":"tighten-only","tightenDirection":"lower"})", "10.000001",
       true},
      {R"({"type":"integer","default":10,"overridePolicy":"tighten-only","tightenDirection":"higher"})", "11", false},
      {R"({"type":"integer","default":10,"overridePolicy":"tighten-only","tightenDirection":"higher"})", "9", true},
      {R"({"type":"number","default":10,"overridePolicy":"open"})", "1e9", false},
      {R"({"type":"number","default":10,"overridePolicy":"open"})", "-3", false},
      {R"({"type":"number","default":10})", "-3", false},
      {R"({"type":"stringList","default":["a"]})", "[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.declaration) + " <- " + c.value);
    Loading l =
        registry({{"root", ruleset("root", "1.0.0", kScope1, std::string(R"("params":{"p":)") + c.declaration + "}")}});
    StatusOr<Object> r = load(l, sub(std::string(R"("overrides":{"params":{"p":)") + c.value + "}}"));
    if (c.loosens) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().loadProblems()->at(0).code, "PARAM_LOOSENED");
    } else {
      ASSERT_TRUE(r.ok()) << r.status().text();
      Object p = r->obj("params").obj("p");
      // Compared as values and not as text, so the way a number is written in the case, such as
      // 10.0 or 1e9, does not matter.
      EXPECT_TRUE(equal(p.get("value"), normalizedJson(c.value)));
      // The declared default has to survive the override, as it is part of the declaration and not
      // the value in force.
      EXPECT_TRUE(equal(p.get("default"), asObj(normalizedJson(c.declaration)).get("default")));
      EXPECT_EQ(p.str("origin"), "root@1.0.0");
    }
  }

  // A document may override a param it declares itself; its own default is
  // the value the test compares with.
  const std::string own =
      R"("params":{"p":{"type":"number","default":10,"overridePolicy":"tighten-only","tightenDirection":"lower"}},)";
  // Params and rules differ here: a document may override its own param, but an override of its
  // own rule is reported as RULE_UNKNOWN. The value 7 lies below the default of 10 and is taken;
  // 11 in the second document lies above it and is refused, with no parent involved.
  StatusOr<Object> r = load({}, ruleset("solo", "1.0.0", kScope1, own + R"("overrides":{"params":{"p":7}})"));
  ASSERT_TRUE(r.ok()) << r.status().text();
  EXPECT_EQ(
      compact(r->obj("params").get("p")),
      R"({"type":"number","default":10,"overridePolicy":"tighten-only","tightenDirection":"lower","value":7,"origin":"solo@1.0.0"})");
  r = load({}, ruleset("solo", "1.0.0", kScope1, own + R"("overrides":{"params":{"p":11}})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), "PARAM_LOOSENED: solo: param p may only move lower");
}

TEST(Resolve, RuleOverridesLoosenTighteningOnlyRules) {
  // Both texts leave out the closing brace so that a case can append members such as an
  // overridePolicy. Each case therefore has to close the object itself, if only with "}".
  constexpr const char* kError =
      R"({"id":"r","kind":"validation","target":{"entity":"o"},"operations":["create"],"assert":true,"severity":"error","finding":{"code":"O-1","message":"m"})";
  constexpr const char* kWarning =
      R"({"id":"r","kind":"validation","target":{"entity":"o"},"operations":["create"],"assert":true,"severity":"warning","finding":{"code":"O-1","message":"m"})";
  struct Case {
    std::string rule;  // the parent's rule "r"
    const char* set;
    bool loosens;
  };
  // A missing acceptance counts as not allowed, so turning it on loosens the rule just as changing
  // false to true does. Once acceptance is allowed, a change of its roles is not judged: from a to
  // b passes. Disabling a rule, lowering its severity and dropping a required acknowledgement are
  // refused too. An explicit tighten-only acts like no policy at all, and "open" lets even two
  // weaker settings through together.
  const std::vector<Case> cases = {
      {std::string(kError) + "}", R"({"enabled":false})", true},
      {std::string(kError) + "}", R"({"enabled":true})", false},
      {std::string(kError) + "}", R"({"severity":"warning"})", true},
      {std::string(kWarning) + "}", R"({"severity":"error"})", false},
      {std::string(kError) + "}", R"({"acceptance":{"allowed":true}})", true},
      {std::string(kError) + R"(,"acceptance":{"allowed":false}})", R"({"acceptance":{"allowed":true}})", true},
      {std::string(kError) + R"(,"acceptance":{"allowed":true,"roles":["a"]}})",
       R"({"acceptance":{"allowed":true,"roles":["b"]}})", false},
      {std::string(kError) + "}", R"({"acceptance":{"allowed":false}})", false},
      {std::string(kWarning) + R"(,"acknowledgement":"required"})", R"({"acknowledgement":"none"})", true},
      {std::string(kWarning) + "}", R"({"acknowledgement":"required"})", false},
      {std::string(kError) + R"(,"overridePolicy":"tighten-only"})", R"({"enabled":false})", true},
      {std::string(kError) + R"(,"overridePolicy":"open"})", R"({"enabled":false,"severity":"info"})", false},
      // A severity on a rule that has none is not compared; it is added.
      {R"({"id":"r","kind":"x-note","target":{"entity":"o"},"operations":["create"]})", R"({"severity":"info"})",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " <- " + c.set);
    Loading l = registry({{"root", ruleset("root", "1.0.0", kScope1, R"("rules":[)" + c.rule + "]")}});
    StatusOr<Object> r =
        load(l, sub(std::string(R"("overrides":{"rules":[{"rule":"r","set":)") + c.set + R"(,"reason":"why"}]})"));
    if (c.loosens) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().text(), "RULE_LOOSENED: sub: rule r is tighten-only");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.status().text();
    Object rule = r->list("rules")[0].asObject();
    // Whatever the override sets is found in the rule exactly as given. For an object such as
    // acceptance this means that the new one stands in full: the roles are ["b"] afterwards, with
    // the parent's ["a"] gone.
    for (const Member& m : asObj(normalizedJson(c.set))) EXPECT_TRUE(equal(rule.get(m.key), m.value)) << m.key;
    EXPECT_EQ(rule.str("origin"), "root@1.0.0");
    EXPECT_EQ(rule.str("overriddenBy"), "sub@1.0.0");
    // The reason explains the override to a reader of the document and is not copied into the
    // rule, so it does not appear in the resolved ruleset.
    EXPECT_FALSE(rule.has("reason"));
  }

  // Later entries are judged against the rule as the earlier ones left it.
  Loading l = registry({{"root", ruleset("root", "1.0.0", kScope1, std::string(R"("rules":[)") + kWarning + "}]")}});
  // The first entry raises warning to error and the second asks for warning again. Measured
  // against the parent's rule that would be no change at all, but measured against error it is a
  // step down, so the document is refused.
  StatusOr<Object> r = load(l, sub(R"("overrides":{"rules":[)"
                                   R"({"rule":"r","set":{"severity":"error"},"reason":"a"},)"
                                   R"({"rule":"r","set":{"severity":"warning"},"reason":"b"}]})"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), "RULE_LOOSENED: sub: rule r is tighten-only");
}

TEST(Resolve, EntityBindingsAndScopeMatching) {
  // A field binding may be repeated as long as its type is the same, unlike a param, which may not
  // be declared again even with identical text. Only a different type for /total would give
  // FIELD_TYPE_REBOUND.
  Loading l = registry({{"root", rootDoc()}});
  // The same binding again keeps its place; a new one goes last; scope entries
  // match whatever their member order.
  StatusOr<Object> r = load(
      l,
      ruleset(
          "sub", "1.0.0", R"([{"id":"acme","level":"enterprise"},{"level":"unit","id":"pay"}])",
          extendsOf("root", "^1.0.0") +
              R"(,"entities":{"order":{"schema":{"$ref":"o.json"},"fieldTypes":{"/tax":"money","/total":"money"}},"line":{"schema":{"$ref":"l.json"},"fieldTypes":{}}})"));
  ASSERT_TRUE(r.ok()) << r.status().text();
  // The child writes /tax before /total, yet the inherited /total stays first. A new entity with
  // empty fieldTypes keeps the empty object.
  EXPECT_EQ(compact(r->get("entities")),
            R"({"order":{"schema":{"$ref":"o.json"},"fieldTypes":{"/total":"money","/tax":"money"}},)"
            R"("line":{"schema":{"$ref":"l.json"},"fieldTypes":{}}})");
}

TEST(Resolve, ChecksumPinEqualToTheParentsChecksumPasses) {
  Loading l = registry({{"root", rootDoc()}});
  // A pin is compared with the checksum of the resolved parent, not with a digest of its source
  // text. The parent has no extends, so resolving it alone with an empty registry gives the same
  // checksum that the child's resolution meets.
  StatusOr<Object> parent = load({}, rootDoc());
  ASSERT_TRUE(parent.ok()) << parent.status().text();
  std::string pin = std::string(R"(,"checksum":")") + std::string(parent->str("checksum")) + "\"";
  StatusOr<Object> r = load(l, ruleset("sub", "1.0.0", kScope2, extendsOf("root", "^1.0.0", pin)));
  EXPECT_TRUE(r.ok()) << r.status().text();
}

constexpr std::string_view kChecksumDoc =
    R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.pay","version":"1.2.0","title":"Pay"},)"
    R"("scope":[{"level":"enterprise","id":"acme"}],"params":{"big":{"type":"number","default":1e21}},)"
    R"("rules":[{"id":"r1","kind":"x-note","target":{"entity":"order"},"operations":["create"]}]})";

TEST(Resolve, ChecksumIsTheSha256OfTheCanonicalText) {
  StatusOr<Object> r = load({}, std::string(kChecksumDoc));
  ASSERT_TRUE(r.ok()) << r.status().text();
  // The canonical text written by hand (sorted keys, numbers in plain
  // notation); its digest was computed with sha256sum.
  Object without = Object::New();
  // The checksum cannot cover itself, so the text that is hashed is the resolved ruleset without
  // that member. Copying the other members to a new object leaves the result untouched for the
  // comparison of the digest below.
  for (const Member& m : *r)
    if (m.key != "checksum") without.Set(m.key, m.value);
  // Keys are sorted at every depth, while arrays keep their order. 1e21 is written out as a 1 with
  // 21 zeros, so no exponent form can reach the hash. The origins are inside the text and thus
  // count towards the checksum.
  EXPECT_EQ(
      canonical(Value(without)),
      R"({"conflictPolicy":"fail","defaultLocale":"en","entities":{},"functions":{},"id":"acme.pay",)"
      R"("messages":{},"operators":{},"params":{"big":{"default":1000000000000000000000,)"
      R"("origin":"acme.pay@1.2.0","type":"number","value":1000000000000000000000}},"quorvane":"1.0.0",)"
      R"("rules":[{"id":"r1","kind":"x-note","operations":["create"],"origin":"acme.pay@1.2.0",)"
      R"("target":{"entity":"order"}}],"scope":[{"id":"acme","level":"enterprise"}],"types":{},"version":"1.2.0"})");
  // A fixed digest catches changes that the relative tests miss. If the canonical form or the set
  // of fixed members changes, this value changes too, and pins taken from earlier checksums no
  // longer match.
  EXPECT_EQ(r->str("checksum"), "sha256:2bfa9f0da5db53ac8f93208ba9f61fcf21b6f5f50e254f42c457c252c98638f8");
}

// Returns an empty string when loading fails, after recording the failure, because ASSERT cannot
// be used in a function that returns a value. Two failed loads would compare equal, but the test
// is then already marked as failed.
std::string checksumOf(const Loading& l, const std::string& text) {
  StatusOr<Object> r = load(l, text);
  EXPECT_TRUE(r.ok()) << r.status().text() << "\n" << text;
  return r.ok() ? std::string(r->str("checksum")) : std::string();
}

TEST(Resolve, ChecksumIgnoresWhatDoesNotEnterTheResolvedRuleset) {
  const std::string base = checksumOf({}, std::string(kChecksumDoc));
  // Every text here has to resolve to the same ruleset as kChecksumDoc. An edit to that document's
  // id, version, scope, param or rule must therefore be repeated in all of them.
  const std::string same[] = {
      // member order and layout
      R"({ "rules":[{"operations":["create"],"target":{"entity":"order"},"kind":"x-note","id":"r1"}],
           "params":{"big":{"default":1E+21,"type":"number"}},
           "scope":[{"id":"acme","level":"enterprise"}], "kind":"RuleSet",
           "metadata":{"version":"1.2.0","id":"acme.pay","title":"Pay"}, "quorvane":"1.0.0" })",
      // numbers written differently with the same value
      R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.pay","version":"1.2.0","title":"Pay"},)"
      R"("scope":[{"level":"enterprise","id":"acme"}],"params":{"big":{"type":"number","default":1000000000000000000000.0}},)"
      R"("rules":[{"id":"r1","kind":"x-note","target":{"entity":"order"},"operations":["create"]}]})",
      // title and other metadata, bindings, tests, top-level x- members
      R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":"acme.pay","version":"1.2.0","title":"Other",)"
      R"("description":"d","owner":"o","status":"active","labels":{"a":"b"},"x-m":1},)"
      R"("scope":[{"level":"enterprise","id":"acme"}],"params":{"big":{"type":"number","default":1e21}},)"
      R"("rules":[{"id":"r1","kind":"x-note","target":{"entity":"order"},"operations":["create"]}],)"
      R"("bindings":{"openapi":[{"document":"api.yaml","entity":"order","operations":{"create":"createOrder"}}]},)"
      R"("tests":[{"name":"t","entity":"order","operation":"create","given":{"data":{}},"expect":{"decision":"allow","findings":[]}}],)"
      R"("x-top":{"any":true}})",
  };
  for (const std::string& text : same) EXPECT_EQ(checksumOf({}, text), base) << text;

  // Rule order and scope order do change it.
  const std::string r1 = R"({"id":"r1","kind":"x-note","target":{"entity":"order"},"operations":["create"]})";
  const std::string r2 = R"({"id":"r2","kind":"x-note","target":{"entity":"order"},"operations":["create"]})";
  // Sorting in the canonical text applies to object keys only. Arrays go into it as they stand, so
  // swapping r1 and r2, or two scope entries, gives another text and another digest.
  EXPECT_NE(checksumOf({}, ruleset("a", "1.0.0", kScope1, R"("rules":[)" + r1 + "," + r2 + "]")),
            checksumOf({}, ruleset("a", "1.0.0", kScope1, R"("rules":[)" + r2 + "," + r1 + "]")));
  EXPECT_NE(checksumOf({}, ruleset("a", "1.0.0", R"([{"level":"x","id":"a"},{"level":"y","id":"b"}])")),
            checksumOf({}, ruleset("a", "1.0.0", R"([{"level":"y","id":"b"},{"level":"x","id":"a"}])")));

  // A parent's version alone changes the child's checksum (inherited origins).
  auto withParentAt = [&](std::string_view version) {
    Loading l = registry({{"root", ruleset("root", version, kScope1, R"("rules":[)" + r1 + "]")}});
    return checksumOf(l, ruleset("sub", "1.0.0", kScope2, extendsOf("root", "^1.0.0")));
  };
  EXPECT_NE(withParentAt("1.0.0"), withParentAt("1.0.1"));
}

TEST(Resolve, InputDocumentsAreNeverChanged) {
  Loading l = registry({{"root", vocabularyRoot()}, {"sub", vocabularySub()}});
  Value team = normalizedJson(ruleset(
      "team", "1.0.0", kScope3,
      extendsOf("sub", "^2.0.0") +
          R"(,"overrides":{"params":{"maxAmount":400},"rules":[{"rule":"r1","set":{"enabled":true},"reason":"x"}]})"));
  std::vector<std::string> before;
  // Whole texts are kept as the snapshot, so a change at any depth shows, including a reordered
  // member. The map is walked the same way before and after, so the two lists can be compared
  // position by position.
  for (const auto& [id, v] : l.parents) before.push_back(compact(v));
  const std::string teamBefore = compact(team);

  // Calls resolve directly and not through load(), so that the very value held in `team` is passed
  // in and can be examined afterwards.
  StatusOr<Object> first = resolve(l, team, {});
  ASSERT_TRUE(first.ok()) << first.status().text();
  // Changing the result reaches neither the inputs nor a later resolution.
  first->obj("params").obj("maxAmount").Set("value", Value::String(std::string_view("changed")));
  StatusOr<Object> second = resolve(l, team, {});
  ASSERT_TRUE(second.ok()) << second.status().text();
  // The first result still holds the checksum stored when it was resolved, as changing a param
  // does not compute it again. Equal checksums thus show that the second resolution started from
  // unchanged inputs.
  EXPECT_EQ(second->str("checksum"), first->str("checksum"));
  // 400 is team's own override, permitted because it lies below the 500 that sub set. Seeing
  // "changed" here would mean that the two results share the param object.
  EXPECT_EQ(compact(second->obj("params").obj("maxAmount").get("value")), "400");

  std::vector<std::string> after;
  for (const auto& [id, v] : l.parents) after.push_back(compact(v));
  EXPECT_EQ(after, before);
  EXPECT_EQ(compact(team), teamBefore);
}

// Level k of a chain: extends level `parent` (none when negative) and has
// `scopeSize` scope entries. Built as values: long chains are large.
Value chainDoc(int k, int parent, int scopeSize) {
  Object metadata = Object::New();
  metadata.Set("id", Value::String("l" + std::to_string(k)));
  metadata.Set("version", Value::String(std::string_view("1.0.0")));
  metadata.Set("title", Value::String(std::string_view("T")));
  List scope = List::New();
  // The entry at position i is the same in every document, so a shorter scope is always the
  // beginning of a longer one. A child only needs a larger scopeSize than its parent to pass the
  // scope test.
  for (int i = 0; i < scopeSize; ++i) {
    Object entry = Object::New();
    entry.Set("level", Value::String("l" + std::to_string(i)));
    entry.Set("id", Value::String(std::string_view("x")));
    scope.push_back(Value(entry));
  }
  Object d = Object::New();
  d.Set("quorvane", Value::String(std::string_view("1.0.0")));
  d.Set("kind", Value::String(std::string_view("RuleSet")));
  d.Set("metadata", Value(metadata));
  d.Set("scope", Value(scope));
  List rules = List::New();
  // Only level 0 has a rule. Whatever rule the last level ends up with must have been handed down
  // through the entire chain.
  if (k == 0) rules.push_back(normalizedJson(kRule3));
  d.Set("rules", Value(rules));
  if (parent >= 0) {
    Object entry = Object::New();
    entry.Set("ruleset", Value::String("l" + std::to_string(parent)));
    entry.Set("version", Value::String(std::string_view("1.0.0")));
    d.Set("extends", Value(List::New({Value(entry)})));
  }
  return Value(d);
}

TEST(Resolve, LongChainsResolveAndLongCyclesEnd) {
  // The chain is followed without recursion. Every level needs one scope
  // entry more than its parent, so the documents of a chain grow with its
  // length; 1000 levels keep the test quick.
  constexpr int kLevels = 1000;
  Loading l;
  // Level k extends level k - 1 and has k + 1 scope entries; level 0 gets the parent -1, which
  // means none. Over 1000 levels that is 1 + 2 + ... + 1000 = 500,500 entries, which is why the
  // length has to stay modest.
  for (int k = 0; k < kLevels; ++k) l.parents["l" + std::to_string(k)] = chainDoc(k, k - 1, k + 1);
  StatusOr<Object> r = resolve(l, l.parents["l" + std::to_string(kLevels - 1)], {});
  ASSERT_TRUE(r.ok()) << r.status().text();
  ASSERT_EQ(r->list("rules").size(), 1u);
  Object rule = r->list("rules")[0].asObject();
  EXPECT_EQ(rule.str("origin"), "l0@1.0.0");

  // A ring of 5000 documents: the cycle is found (before any scope test) at
  // the first repeated id.
  constexpr int kRing = 5000;
  Loading ring;
  for (int k = 0; k < kRing; ++k) {
    // Level 0 points back to the last level, which closes the ring. With one scope entry
    // everywhere no child is narrower than its parent, so a scope test made before the cycle is
    // found would give SCOPE_NOT_NARROWER instead. It also keeps the documents small, so the ring
    // can be longer than the chain.
    ring.parents["l" + std::to_string(k)] = chainDoc(k, k == 0 ? kRing - 1 : k - 1, 1);
  }
  r = resolve(ring, ring.parents["l" + std::to_string(kRing - 1)], {});
  ASSERT_FALSE(r.ok());
  // The walk starts at l4999, goes down to l0 and from there meets l4999 again, so the starting
  // document is the one named.
  EXPECT_EQ(r.status().text(), "EXTENDS_CYCLE: extends cycle through l" + std::to_string(kRing - 1));
}

TEST(Resolve, ChainPassedInCountsAsUnderWay) {
  // The document has no extends at all. Its own id is looked up in the ids passed in, so being
  // listed there is enough for a cycle, whatever the position; x plays no part in the message.
  StatusOr<Object> r = resolve({}, normalizedJson(ruleset("a", "1.0.0", kScope1)), {"x", "a"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), "EXTENDS_CYCLE: extends cycle through a");
}

TEST(VersionSatisfies, ExactVersionsAndCaretRanges) {
  struct Case {
    const char* version;
    const char* constraint;
    bool ok;
  };
  const Case cases[] = {
      {"1.4.2", "^1.2.0", true},
      {"1.4.2", "1.4.2", true},
      {"1.4.2", "1.2.0", false},
      {"1.4.2", "^2.0.0", false},
      {"1.4.2", "^1.5.0", false},
      {"1.2.0-rc.1", "1.2.0", true},
      {"1.2.0-rc.1", "^1.2.0", true},
      {"0.9.0", "^0.1.0", true},
      {"1.2", "1.2.0", false},
      {"1.2", "^1.2.0", false},
      {"1.2.0.1", "1.2.0", false},
      {"1.2.0.1", "^1.2.0", true},
      {"01.2.0", "1.2.0", true},
      {"1.10.0", "^1.9.0", true},
      {"1.9.0", "^1.10.0", false},
      {"", "", true},
      {"", "0", true},
      {"1..0", "1.0.0", true},
      {"", "1.0.0", false},
      {"1.0.0", "", false},
      // Components far beyond any machine integer compare as numbers.
      {"1.100000000000000000000000000000.0", "^1.99999999999999999999999999999.0", true},
      {"1.99999999999999999999999999999.0", "^1.100000000000000000000000000000.0", false},
      {"000000000000000000000000000000001.0.0", "^1.0.0", true},
      {"18446744073709551617.0.0", "^18446744073709551616.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionSatisfies(c.version, c.constraint), c.ok) << c.version << " vs " << c.constraint;
  }
  // The empty part between two dots is kept, so later numbers do not move up: the 2 stays third.
  // Everything from the hyphen on is cut before splitting, or the dot in x.y would add a fourth
  // part.
  EXPECT_EQ(versionNumbers("1..2-x.y"), (std::vector<std::string>{"1", "", "2"}));
  EXPECT_EQ(versionNumbers(""), (std::vector<std::string>{""}));
  // Numbers are compared as digit strings: leading zeros do not count, an empty string equals 0
  // and the longer one is greater. A plain text comparison would put "10" before "9".
  EXPECT_EQ(compareNumbers("010", "10"), 0);
  EXPECT_EQ(compareNumbers("", "0"), 0);
  EXPECT_EQ(compareNumbers("10", "9"), 1);
  EXPECT_EQ(compareNumbers("9", "10"), -1);
  EXPECT_EQ(compareNumbers("a", "b"), -1);  // no character is refused
}

TEST(TypeOK, ValuesAgainstParamTypes) {
  struct Case {
    const char* type;
    const char* value;
    bool ok;
  };
  // Integer is a matter of value and not of spelling: 2.0 and 1e2 pass, 2.5 and 1e-7 do not. There
  // is no conversion between types, so "1" is not a number and 0 is not a boolean. An empty list
  // fits either list type, while one element of the wrong type spoils the whole list. A type name
  // outside the known ones, here "list", accepts nothing and raises no error.
  const Case cases[] = {
      {"string", R"("a")", true},
      {"string", "1", false},
      {"number", "1.5", true},
      {"number", R"("1")", false},
      {"integer", "2.0", true},
      {"integer", "1e2", true},
      {"integer", "-0", true},
      {"integer", "2.5", false},
      {"integer", "1e-7", false},
      {"boolean", "false", true},
      {"boolean", "0", false},
      {"stringList", "[]", true},
      {"stringList", R"(["a","b"])", true},
      {"stringList", R"(["a",1])", false},
      {"numberList", "[1,2.5]", true},
      {"numberList", R"([1,"2"])", false},
      {"numberList", "[]", true},
      {"string", "null", false},
      {"number", "null", false},
      {"list", "[]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(typeOK(c.type, normalizedJson(c.value)), c.ok) << c.type << " " << c.value;
  // A number built in code, without passing through the JSON reader, has to be judged like a
  // parsed one.
  EXPECT_TRUE(typeOK("integer", Value(Decimal::fromInt(3))));
}

TEST(SeverityRank, FixedTable) {
  // A higher rank is stricter, which agrees with the rule overrides above: going from error (2) to
  // warning (1) loosens a rule. An unknown name gives no rank at all instead of a low one, so a
  // caller has to handle the empty result before comparing.
  EXPECT_EQ(severityRank("info"), 0);
  EXPECT_EQ(severityRank("warning"), 1);
  EXPECT_EQ(severityRank("error"), 2);
  EXPECT_EQ(severityRank("fatal"), std::nullopt);
}

}  // namespace
