// Load-time static checks, through Load: each document of the table is a
// valid ruleset whose resolution succeeds; what it gets back is the list of
// static problems, one "CODE rule: message" line each, in the fixed order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvane/json/json.h"
#include "quorvane/ruleset/checks.h"
#include "quorvane/ruleset/manifest.h"

namespace {

using namespace quorvane;

// Schema files the loader knows; "error.json" makes it fail, any other name
// gives nothing.
const std::map<std::string, std::string, std::less<>> kFiles = {
    {"order.json", R"({"components":{"schemas":{
      "Order":{"type":"object","properties":{
        "total":{"type":"number"},
        "status":{"type":"string"},
        "customer":{"$ref":"#/components/schemas/Customer"},
        "lines":{"type":"array","items":{"$ref":"#/components/schemas/Line"}}}},
      "Customer":{"type":"object","properties":{"name":{"type":"string"}}},
      "Line":{"type":"object","properties":{"sku":{"type":"string"},"qty":{"type":"integer"}}}}}})"},
    {"rooted.json", R"({"":{"type":"object","properties":{"a":{}}}})"},
    {"huge.json", R"({"X":{"maximum":1e999}})"},
};

// The map is captured as a bare pointer, so it has to outlive the returned Loading; null turns the
// counting off.
Loading withFiles(std::map<std::string, int>* calls = nullptr) {
  Loading l;
  l.schemas = [calls](std::string_view file) -> StatusOr<Value> {
    // Counted before the outcome is decided, so a name that fails or gives nothing is counted like
    // one that parses.
    if (calls) ++(*calls)[std::string(file)];
    // A failed status and the absent Value below are two different outcomes for the loader, yet
    // the table expects the same SCHEMA_REF_UNRESOLVED line for both, without the text "boom".
    if (file == "error.json") return Status::Plain("boom");
    auto it = kFiles.find(file);
    if (it == kFiles.end()) return Value();
    return ParseJSON(it->second);
  };
  return l;
}

// A valid document: the required members, a small vocabulary, then `extra`
// (a member repeated there replaces the base one: the reader keeps the last
// value).
std::string doc(std::string_view extra) {
  // The object is left without its closing brace so that further members can follow. The cases
  // lean on this vocabulary: the type money, the param limit, the operator x-known, the function g
  // with two parameters, and the messages, of which fr.only exists in fr alone and plain has
  // braces that do not count as placeholders.
  std::string t =
      R"({"quorvane":"1.0.0","kind":"RuleSet",)"
      R"("metadata":{"id":"shop","version":"1.0.0","title":"T"},)"
      R"("scope":[{"level":"org","id":"acme"}],"rules":[],)"
      R"("entities":{"Order":{"schema":{"$ref":"order.json#/components/schemas/Order"}}},)"
      R"("types":{"money":{}},"params":{"limit":{"type":"number","default":10}},)"
      R"("operators":{"x-known":{"description":"d"}},)"
      R"("functions":{"g":{"params":["a","b"],"body":true}},)"
      R"("messages":{"en":{"ok":"Fine","two":"Over {max} by {diff}","plain":"{ no } {a-b}"},"fr":{"fr.only":"x"}})";
  if (!extra.empty()) {
    // The comma is written only when a member follows it, since a trailing comma would make the
    // document unreadable.
    t += ",";
    t += extra;
  }
  t += "}";
  return t;
}

// A validation rule on Order (finding code derived from the id); `more`
// members replace or add to the defaults.
std::string vrule(std::string_view id, std::string_view assertion, std::string_view more = {}) {
  std::string code = "C-";
  // An id such as r10 gives C-R10, and a dot becomes a dash, so the rules of one case get
  // different codes and the duplicate check stays quiet unless a case replaces "finding". The cast
  // is needed because toupper is undefined for a negative char.
  for (char c : id) code += c == '.' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The object stays open for the members of `more`. A member repeated there replaces the whole
  // default, with no merging: {"type":"money"} as target leaves a rule without an entity, and a
  // target that adds a field has to name Order again. The default message ok exists in the en
  // catalogue, so it adds no problem.
  std::string t = R"({"id":")" + std::string(id) +
                  R"(","kind":"validation","target":{"entity":"Order"},"operations":["update"],"assert":)" +
                  std::string(assertion) + R"(,"severity":"error","finding":{"code":")" + code + R"(","message":"ok"})";
  if (!more.empty()) t += "," + std::string(more);
  return t + "}";
}

// n levels of "not" around the leaf: the leaf sits at depth n + 1.
std::string nest(int n, std::string_view leaf) {
  // For example, nest(2, "1") is a not inside a not around 1, with the 1 at depth 3. Both loops
  // run n times, which keeps the brackets balanced; the leaf is pasted in as raw JSON.
  std::string t;
  for (int i = 0; i < n; ++i) t += R"({"op":"not","args":[)";
  t += leaf;
  for (int i = 0; i < n; ++i) t += "]}";
  return t;
}

// A problem that belongs to no rule has an empty rule and is written as "CODE: message". Every
// line ends with a line feed, including the last, so counting line feeds counts lines and a caller
// can split the text on them.
std::string lines(const std::vector<Problem>& problems) {
  std::string out;
  for (const Problem& p : problems) {
    out += p.code;
    if (!p.rule.empty()) out += " " + p.rule;
    out += ": " + p.message + "\n";
  }
  return out;
}

// The problem lines of loading the document ("" when it loads).
std::string check(const std::string& text, const Loading& loading) {
  StatusOr<Value> v = ParseJSON(text);
  // Returned as text, not raised, so that a typing mistake in a test document shows up in the
  // comparison with the expected lines.
  if (!v.ok()) return "unreadable test document: " + v.status().text();
  StatusOr<RuleSet> rs = Load(*v, loading);
  if (rs.ok()) return "";
  // The problem list is read only for the Load kind; another kind is shown by its text under the
  // prefix "error: ", which no problem line starts with.
  if (rs.status().kind() != ErrorKind::Load) return "error: " + rs.status().text();
  return lines(rs.status().error()->problems);
}

// One row of the table: `want` holds the complete expected output, and `name` serves only to
// identify a failing row.
struct Case {
  const char* name;
  std::string document;
  std::string want;
};

// Depth is counted with the leaf: function deep has 128 levels of not, which puts its leaf at 129,
// over the limit, while edge has 127, so its leaf at 128 is still visited and its use of value is
// reported. The call inside the too deep body still counts as a call, so deep is listed as
// recursive too, after the problems found in the bodies. In the recursion case h calls a, but
// nothing leads back to h, so h has no line.
TEST(LoadStaticChecks, EachCheckReportsItsProblemsInOrder) {
  // The schema a path is looked up in depends on where the path stands. With forEach /lines, the
  // targets of r3 are looked up in Line, so /sku is found and /bad is not, while the assign fields
  // of r6 are looked up in Order, so /sku is reported and /total is not. The forEach of r4 does
  // not name a list; that is one problem, and its target /w and item.zzz add none. A step into a
  // list may leave out the index: data.lines.0.sku and data.lines.qty both pass.
  const std::vector<Case> cases = {
      {"entity schema references",
       doc(R"("entities":{
         "Lost":{"schema":{"$ref":"missing.json#/X"},"fieldTypes":{"/q":"money"}},
         "Whole":{"schema":{"$ref":"order.json"}},
         "Hash":{"schema":{"$ref":"order.json#"}},
         "Frag":{"schema":{"$ref":"order.json#/components/schemas/Nope"}},
         "Broken":{"schema":{"$ref":"error.json#/X"}},
         "Rooted":{"schema":{"$ref":"rooted.json"}}},
         "rules":[)" +
           vrule("r1", R"({"var":"data.anything"})", R"("target":{"entity":"Lost"})") + "," +
           vrule("r2", R"({"op":"and","args":[{"var":"data.a"},{"var":"data.b"}]})",
                 R"("target":{"entity":"Rooted"})") +
           "]"),
       "SCHEMA_REF_UNRESOLVED: entity Lost: missing.json#/X not found\n"
       "SCHEMA_REF_UNRESOLVED: entity Whole: order.json not found\n"
       "SCHEMA_REF_UNRESOLVED: entity Hash: order.json# not found\n"
       "SCHEMA_REF_UNRESOLVED: entity Frag: order.json#/components/schemas/Nope not found\n"
       "SCHEMA_REF_UNRESOLVED: entity Broken: error.json#/X not found\n"
       "PATH_UNKNOWN r2: path data.b is not in the Rooted schema\n"},

      {"field bindings", doc(R"("entities":{
         "Lost":{"schema":{"$ref":"missing.json#/X"},"fieldTypes":{"/q":"ghost"}},
         "Order":{"schema":{"$ref":"order.json#/components/schemas/Order"},
                  "fieldTypes":{"/total":"money","/nope":"money","/status":"code","/zzz":"ghost","/lines/0/sku":"money"}}})"),
       "SCHEMA_REF_UNRESOLVED: entity Lost: missing.json#/X not found\n"
       "TYPE_UNKNOWN: entity Lost: /q is bound to undeclared type ghost\n"
       "PATH_UNKNOWN: entity Order: fieldTypes /nope is not in the schema\n"
       "TYPE_UNKNOWN: entity Order: /status is bound to undeclared type code\n"
       "TYPE_UNKNOWN: entity Order: /zzz is bound to undeclared type ghost\n"
       "PATH_UNKNOWN: entity Order: fieldTypes /zzz is not in the schema\n"},

      {"function bodies",
       doc(R"("functions":{
         "g":{"params":["a","b"],"body":true},
         "f":{"params":["x"],"body":{"op":"and","args":[
           {"var":"arg.x"},{"var":"arg.y"},{"var":"arg"},{"var":"value"},{"var":"field.a"},{"var":"item.a"},
           {"op":"all","args":[{"var":"data.lines"},{"var":"item.sku"}]},
           {"var":"params.limit"},{"var":"params.nope"},{"var":"params"},{"var":"data.nope"},
           {"op":"x-unknown","args":[]},{"op":"x-known","args":[]},
           {"fn":"g","args":[1]},{"fn":"missing","args":[]},
           {"op":"matches","args":[{"var":"data.s"},"a{2000}"]},
           {"op":"matches","args":[{"var":"data.s"},{"var":"data.p"}]},
           {"op":"matches","args":[{"var":"data.s"}]},
           {"op":"matches","args":[{"var":"data.s"},"^[A-Z]+$"]}]}},
         "deep":{"params":[],"body":)" +
           nest(128, R"({"fn":"deep","args":[]})") + R"(},
         "edge":{"params":[],"body":)" +
           nest(127, R"({"var":"value"})") + "}}"),
       "SCOPE_INVALID: function f: arg.y is not in scope\n"
       "SCOPE_INVALID: function f: arg is not in scope\n"
       "SCOPE_INVALID: function f: value is not in scope\n"
       "SCOPE_INVALID: function f: field.a is not in scope\n"
       "SCOPE_INVALID: function f: item.a is not in scope\n"
       "PARAM_UNDECLARED: function f: unknown param in params.nope\n"
       "PARAM_UNDECLARED: function f: unknown param in params\n"
       "OPERATOR_UNDECLARED: function f: custom operator x-unknown is not declared\n"
       "FUNCTION_ARITY: function f: function g takes 2 argument(s)\n"
       "FUNCTION_UNKNOWN: function f: unknown function missing\n"
       "PATTERN_NOT_PORTABLE: function f: pattern \"a{2000}\": repetition counts must be ordered and at most 1000\n"
       "PATTERN_NOT_PORTABLE: function f: the pattern of matches must be a literal\n"
       "PATTERN_NOT_PORTABLE: function f: the pattern of matches must be a literal\n"
       "EXPRESSION_TOO_DEEP: function deep: nested more than 128 deep\n"
       "SCOPE_INVALID: function edge: value is not in scope\n"
       "FUNCTION_RECURSIVE: function deep calls itself, directly or indirectly\n"},

      {"recursion", doc(R"("functions":{
         "h":{"params":[],"body":{"fn":"a","args":[]}},
         "a":{"params":[],"body":{"op":"not","args":[{"fn":"b","args":[]}]}},
         "b":{"params":[],"body":{"op":"or","args":[{"fn":"undeclared","args":[]},{"fn":"a","args":[]}]}},
         "s":{"params":[],"body":{"fn":"s","args":[]}}})"),
       "FUNCTION_UNKNOWN: function b: unknown function undeclared\n"
       "FUNCTION_RECURSIVE: function a calls itself, directly or indirectly\n"
       "FUNCTION_RECURSIVE: function b calls itself, directly or indirectly\n"
       "FUNCTION_RECURSIVE: function s calls itself, directly or indirectly\n"},

      {"an unknown entity ends the rule's checks",
       doc(R"("rules":[)" +
           vrule("r1", R"({"op":"x-unknown","args":[{"var":"params.nope"}]})",
                 R"("target":{"entity":"Ghost","type":"nope"},"finding":{"code":"C-1","message":"absent"})") +
           "," + vrule("r2", R"({"var":"item.x"})", R"("target":{"entity":"Ghost","field":"/x"})") + "]"),
       "TYPE_UNKNOWN r1: undeclared type nope\n"
       "ENTITY_UNKNOWN r1: unknown entity Ghost\n"
       "ENTITY_UNKNOWN r2: unknown entity Ghost\n"},

      {"targets, forEach, effect and assign fields, data and item paths",
       doc(R"("rules":[)" +
           vrule("r2",
                 R"({"op":"and","args":[{"var":"data.total"},{"var":"data.nope"},{"var":"data.customer.name"},)"
                 R"({"var":"data.customer.zip"},{"var":"data"},{"var":"data.lines.0.sku"},{"var":"data.lines.qty"}]})",
                 R"("target":{"entity":"Order","field":"/nope"})") +
           "," +
           vrule("r3", R"({"op":"and","args":[{"var":"item.qty"},{"var":"item.bad"},{"var":"data.lines"}]})",
                 R"("forEach":"/lines","target":{"entity":"Order","fields":["/sku","/bad"]})") +
           "," +
           vrule("r4", R"({"var":"item.zzz"})", R"("forEach":"/customer","target":{"entity":"Order","field":"/w"})") +
           R"(,{"id":"r5","kind":"state","target":{"entity":"Order"},"operations":["update"],"when":true,
               "effects":[{"field":"/ghost","set":{"visible":false}},{"field":"/total","set":{"visible":true}}]},
              {"id":"r6","kind":"compute","target":{"entity":"Order"},"forEach":"/lines","operations":["update"],
               "assign":[{"field":"/sku","value":{"var":"item.sku"}},{"field":"/total","value":1}]}])"),
       "PATH_UNKNOWN r2: target /nope is not in the Order schema\n"
       "PATH_UNKNOWN r2: path data.nope is not in the Order schema\n"
       "PATH_UNKNOWN r2: path data.customer.zip is not in the Order schema\n"
       "PATH_UNKNOWN r3: target /bad is not in the Order schema\n"
       "PATH_UNKNOWN r3: path item.bad is not in the item schema\n"
       "PATH_UNKNOWN r4: forEach /customer is not in the Order schema\n"
       "PATH_UNKNOWN r5: effect field /ghost is not in the Order schema\n"
       "PATH_UNKNOWN r6: assign field /sku is not in the Order schema\n"},

      {"variable scopes, params, original on create, node checks",
       doc(R"("rules":[)" +
           vrule(
               "r7",
               R"({"op":"and","args":[{"var":"item.sku"},{"op":"some","args":[{"var":"data.lines"},{"var":"item.sku"}]},)"
               R"({"var":"original.total"},{"var":"original.nope"},{"var":"arg.x"},{"var":"value"},{"var":"field"},)"
               R"({"var":"params.limit.max"},{"var":"params.nope"},{"var":"params"},{"var":"actor.id"},{"var":"ctx.now"}]})",
               R"("operations":["create","update"])") +
           "," +
           vrule("r8", R"({"op":"and","args":[{"var":"value"},{"var":"field"},{"var":"arg.x"},{"var":"data.nope"}]})",
                 R"("target":{"type":"money"})") +
           "," +
           vrule(
               "r9", R"({"op":"matches","args":[{"var":"data.status"},"(a"]})",
               R"("when":{"op":"x-unknown","args":[{"op":"x-known","args":[]}]},)"
               R"("finding":{"code":"C-R9","message":"ok","args":{"n":{"fn":"g","args":[]},"m":{"fn":"g","args":[1,2]}}})") +
           "]"),
       "SCOPE_INVALID r7: item is not in scope here\n"
       "ORIGINAL_ON_CREATE r7: original.* is used but the rule applies to create\n"
       "PATH_UNKNOWN r7: path original.nope is not in the Order schema\n"
       "ORIGINAL_ON_CREATE r7: original.* is used but the rule applies to create\n"
       "SCOPE_INVALID r7: arg.x is not in scope here\n"
       "SCOPE_INVALID r7: value is not in scope here\n"
       "SCOPE_INVALID r7: field is not in scope here\n"
       "PARAM_UNDECLARED r7: unknown param in params.nope\n"
       "PARAM_UNDECLARED r7: unknown param in params\n"
       "SCOPE_INVALID r8: arg.x is not in scope here\n"
       "OPERATOR_UNDECLARED r9: rule: custom operator x-unknown is not declared\n"
       "PATTERN_NOT_PORTABLE r9: rule: pattern \"(a\": unbalanced '('\n"
       "FUNCTION_ARITY r9: rule: function g takes 2 argument(s)\n"},

      {"expression depth in rules",
       doc(R"("rules":[)" + vrule("r10", nest(128, "true"), R"("when":)" + nest(127, R"({"var":"value"})")) + "]"),
       "SCOPE_INVALID r10: value is not in scope here\n"
       "EXPRESSION_TOO_DEEP r10: an expression is nested more than 128 deep\n"},

      {"finding codes and messages",
       doc(R"("rules":[)" + vrule("v1", "true", R"("finding":{"code":"ORD-DUP","message":"ok"})") + "," +
           vrule("v2", "true", R"("finding":{"code":"ORD-DUP","message":"ok"})") + "," +
           vrule("v3", "true", R"("finding":{"code":"ORD-DUP","message":"ok"})") + "," +
           vrule("v4", "true", R"("finding":{"code":"C-V4","message":"two","args":{"max":1}})") + "," +
           vrule("v5", "true", R"("finding":{"code":"C-V5","message":"two"})") + "," +
           vrule("v6", "true", R"("finding":{"code":"C-V6","message":"plain"})") + "," +
           vrule("v7", "true", R"("finding":{"code":"C-V7","message":"fr.only"})") + "," +
           vrule("v8", "true", R"("finding":{"code":"C-V8","message":"two","args":{"max":1,"diff":2}})") +
           R"(,{"id":"s1","kind":"x-note","target":{"entity":"Order"},"operations":["update"],
               "finding":{"code":"ORD-DUP","message":"nowhere"}}])"),
       "FINDING_CODE_DUPLICATE v2: code ORD-DUP is also used by v1\n"
       "FINDING_CODE_DUPLICATE v3: code ORD-DUP is also used by v2\n"
       "MESSAGE_ARG_MISSING v4: placeholders without args in two\n"
       "MESSAGE_ARG_MISSING v5: placeholders without args in two\n"
       "MESSAGE_MISSING v7: message fr.only missing for en\n"},

      {"a default locale without a catalogue", doc(R"("defaultLocale":"de","rules":[)" + vrule("v1", "true") + "]"),
       "MESSAGE_MISSING v1: message ok missing for de\n"},
  };
  // The whole text is compared, so a problem too many, too few or out of order fails the case, and
  // EXPECT lets the later cases run. A repeated finding code names the nearest earlier rule that
  // has it: v3 names v2, not v1. When the schema of an entity is not resolved, paths into it add
  // no problem, so r1 on Lost may read data.anything, but its type bindings are still checked, as
  // /q shows.
  for (const Case& c : cases) EXPECT_EQ(check(c.document, withFiles()), c.want) << c.name;
}

TEST(LoadStaticChecks, WithoutALoaderSchemaChecksAreSkipped) {
  // Nearly everything here would be a problem with a loader: the reference, the bound field, the
  // target, the forEach and both paths of r1. The type money is declared, so that binding is right
  // without a schema too.
  std::string text = doc(R"("entities":{"Order":{"schema":{"$ref":"missing.json#/X"},"fieldTypes":{"/nope":"money"}}},)"
                         R"("rules":[)" +
                         vrule("r1", R"({"op":"and","args":[{"var":"data.nope"},{"var":"item.bad"}]})",
                               R"("forEach":"/nope","target":{"entity":"Order","field":"/nope"})") +
                         "," + vrule("r2", R"({"var":"item.x"})") + "]");
  // Scope depends on the rule alone, so it is checked without schemas: r1 has a forEach, which
  // brings item into scope, and r2 has none.
  EXPECT_EQ(check(text, Loading{}), "SCOPE_INVALID r2: item is not in scope here\n");
}

TEST(LoadStaticChecks, CallsTheLoaderOncePerEntity) {
  std::map<std::string, int> calls;
  // Order and Line point into the same file, to tell a call per entity from a call per file.
  std::string text = doc(R"("entities":{"Order":{"schema":{"$ref":"order.json#/components/schemas/Order"}},)"
                         R"("Line":{"schema":{"$ref":"order.json#/components/schemas/Line"}},)"
                         R"("Any":{"schema":{"$ref":""}}})");
  EXPECT_EQ(check(text, withFiles(&calls)), "SCHEMA_REF_UNRESOLVED: entity Any:  not found\n");
  // The count of 2 for order.json means that the result for one entity is not reused for the next.
  // Comparing whole maps also rules out calls for other names.
  EXPECT_EQ(calls, (std::map<std::string, int>{{"", 1}, {"order.json", 2}}));
}

TEST(LoadStaticChecks, AnUnreadableSchemaDocumentIsThePlainError) {
  // The unresolved reference before it is dropped: the normalizer's error is
  // the whole result.
  std::string text = doc(R"("entities":{"Lost":{"schema":{"$ref":"missing.json#/X"}},)"
                         R"("Huge":{"schema":{"$ref":"huge.json#/X"}}})");
  // The prefix comes from check() and shows that the status is not of the Load kind. The number
  // gets as far as the normalizer because parsing keeps its text; a failure of the loader itself
  // would have become one more unresolved reference, as for error.json.
  EXPECT_EQ(check(text, withFiles()), "error: quorvane: the number 1e999 is outside the range of a double");
}

TEST(LoadStaticChecks, ExpressionTooDeepCountsLevels) {
  // The depth measured is n + 1, the leaf included.
  auto deep = [](int n, std::string_view leaf) {
    StatusOr<Value> v = ParseJSON(nest(n, leaf));
    return v.ok() ? *v : Value();
  };
  // The limit is inclusive: 127 levels of not and the leaf make 128, which is allowed, and one
  // more level makes 129.
  EXPECT_FALSE(expressionTooDeep(deep(127, "1"), 128));
  EXPECT_TRUE(expressionTooDeep(deep(128, "1"), 128));
  // A lone literal already has depth 1, so a limit of 0 refuses even that.
  EXPECT_TRUE(expressionTooDeep(Value::Bool(true), 0));
  // Only call nodes count their arguments: {"var"} and other objects are leaves.
  EXPECT_FALSE(expressionTooDeep(deep(127, R"({"var":"a","args":[1]})"), 128));
}

// The recursion test on call graphs: every function that a chain of calls
// through declared functions leads back to is reported, in function order,
// and no other. Random graphs are compared with a search from each function;
// long chains (one body per function, ended by a call back to the first, to
// itself or to nothing) are answered from one walk of the graph.
TEST(LoadStaticChecks, RecursionFollowsEveryChainOfCalls) {
  // The graph is a list of callees per function: {{1}, {}} means that f0 calls f1 and f1 calls
  // nothing. The "functions" member replaces the one of the base document, so g is not part of the
  // graph.
  auto load = [](const std::vector<std::vector<int>>& calls) {
    std::string fns;
    for (size_t i = 0; i < calls.size(); ++i) {
      // The leading true lets every call be appended with a comma before it, and keeps the body
      // valid for a function without calls.
      std::string body = R"({"op":"and","args":[true)";
      for (int c : calls[i]) body += R"(,{"fn":"f)" + std::to_string(c) + R"(","args":[]})";
      body += "]}";
      fns += (i ? "," : "") + std::string(R"("f)") + std::to_string(i) + R"(":{"params":[],"body":)" + body + "}";
    }
    // Only the recursion lines (and the count of those past the cap): a
    // call of f<n> is also an unknown function.
    std::string got, all = check(doc(R"("functions":{)" + fns + "}"), Loading{});
    // The walk needs a line feed at the end of each line, which lines() writes; an empty text ends
    // it before the first step.
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
      end = all.find('\n', at);
      // 19 and 18 are the lengths of the two prefixes with their colons, so the match is on the
      // complete code.
      if (all.compare(at, 19, "FUNCTION_RECURSIVE:") == 0 || all.compare(at, 18, "TOO_MANY_PROBLEMS:") == 0)
        got += all.substr(at, end + 1 - at);
    }
    return got;
  };
  // The slow but plain answer: a separate search from each function, which stops as soon as a call
  // leads back to the start. With {{1}, {1}} only f1 is reported, since f0 reaches a cycle without
  // being part of it.
  auto reference = [](const std::vector<std::vector<int>>& calls) {
    std::string want;
    int n = static_cast<int>(calls.size());
    for (int f = 0; f < n; ++f) {
      std::vector<bool> seen(n, false);
      // The start is put on the stack but not marked as seen, because only a call may count as
      // coming back to it.
      std::vector<int> todo{f};
      bool back = false;
      while (!todo.empty() && !back) {
        int v = todo.back();
        todo.pop_back();
        for (int c : calls[v]) {
          // Tested before the seen check, so a direct call to itself is found in the first step.
          if (c == f) back = true;
          // The index n stands for an undeclared function, which has no body to follow and no
          // entry in `calls`. Marking a function when it is pushed keeps it from being pushed
          // twice, so the search ends on cyclic graphs.
          if (c < n && !seen[c]) {
            seen[c] = true;
            todo.push_back(c);
          }
        }
      }
      if (back)
        want += "FUNCTION_RECURSIVE: function f" + std::to_string(f) + " calls itself, directly or indirectly\n";
    }
    return want;
  };
  // A fixed seed gives the same graphs in every run, so a failing round number can be repeated.
  uint32_t seed = 7;
  auto next = [&seed](uint32_t below) {
    // Unsigned arithmetic wraps around by definition, which this generator relies on.
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so they are shifted out before
    // the remainder is taken. The result lies in 0 to below - 1, and `below` must not be 0.
    return static_cast<int>((seed >> 8) % below);
  };
  for (int round = 0; round < 60; ++round) {
    // There are 1 to 12 functions with at most two calls each, so a round has at most 24 unknown
    // calls and 12 recursive functions. These 36 problems stay under the cap of the list, which
    // would otherwise cut off lines that reference() expects.
    int n = 1 + next(12);
    std::vector<std::vector<int>> calls(n);
    for (auto& c : calls) {
      int k = next(3);
      for (int j = 0; j < k; ++j) c.push_back(next(n + 1));  // f<n> is not declared
    }
    EXPECT_EQ(load(calls), reference(calls)) << "round " << round;
  }

  // Long enough that a search from each function, as in reference(), would take a number of steps
  // quadratic in the length; the expected results are therefore written out here.
  const int kChain = 20000;
  std::vector<std::vector<int>> chain(kChain);
  // The last function keeps an empty list, so the first chain ends without a cycle.
  for (int i = 0; i + 1 < kChain; ++i) chain[i] = {i + 1};
  EXPECT_EQ(load(chain), "");
  chain.back() = {kChain - 1};
  // The other 19999 functions all lead to the last one, but no call leads back to them.
  EXPECT_EQ(load(chain), "FUNCTION_RECURSIVE: function f19999 calls itself, directly or indirectly\n");
  chain.back() = {0};
  // Every function of the cycle is found: the first ones listed, the rest
  // counted.
  std::string all = load(chain);
  // The one line beyond the cap is the line that gives the count.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), kMaxProblems + 1);
  EXPECT_EQ(all.substr(0, all.find('\n') + 1),
            "FUNCTION_RECURSIVE: function f0 calls itself, directly or indirectly\n");
  // 20000 recursive functions less the 100 listed leave 19900. The leading line feed pins the
  // start of the last line, and a failure prints only the end of the long text.
  EXPECT_TRUE(all.ends_with("\nTOO_MANY_PROBLEMS: 19900 more problems were found\n")) << all.substr(all.size() - 200);
}

// Problems past the cap of a list are counted, not listed: each rule here
// reads an undeclared param (one problem), and the last of 101 is counted.
TEST(LoadStaticChecks, ProblemsPastTheCapAreCounted) {
  // The rules are r0 to r(n - 1) with one problem each, and their codes differ, so the number of
  // problems is exactly n.
  auto rules = [](int n) {
    std::string t = R"("rules":[)";
    for (int i = 0; i < n; ++i) t += (i ? "," : "") + vrule("r" + std::to_string(i), R"({"var":"params.nope"})");
    return doc(t + "]");
  };
  // Numbering starts at 0, so r99 is the hundredth rule and the last one that is still listed.
  const std::string line99 = "PARAM_UNDECLARED r99: unknown param in params.nope\n";
  std::string got = check(rules(99), Loading{});
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 99);
  got = check(rules(100), Loading{});
  // A list that is exactly full gets no line with a count.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 100);
  EXPECT_TRUE(got.ends_with(line99)) << got;
  got = check(rules(101), Loading{});
  // 100 problems and the count line. The next check covers the singular wording for a remainder of
  // 1.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 101);
  EXPECT_TRUE(got.ends_with(line99 + "TOO_MANY_PROBLEMS: 1 more problem was found\n")) << got;
  got = check(rules(3000), Loading{});
  // 3000 - 100 = 2900: the remainder is counted in full, however far past the cap it goes.
  EXPECT_TRUE(got.ends_with(line99 + "TOO_MANY_PROBLEMS: 2900 more problems were found\n")) << got;
}

TEST(LoadStaticChecks, PlaceholderMatches) {
  std::string got;
  // The ends are exclusive and the positions include the braces: {a} covers 0 to 3. In {{b}} the
  // inner pair matches, from 5 to 8. The dash in {c-d} and the empty {} prevent a match, while
  // underscore, digit and capital are accepted, and two placeholders may touch, as at 24.
  for (const PlaceholderMatch& m : placeholderMatches("{a} {{b}} {c-d} {} {e_1}{F}")) {
    got += std::string(m.name) + "@" + std::to_string(m.begin) + "-" + std::to_string(m.end) + " ";
  }
  EXPECT_EQ(got, "a@0-3 b@5-8 e_1@19-24 F@24-27 ");
}

}  // namespace
