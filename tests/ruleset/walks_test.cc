// Expression walks and schema lookups: which nodes a walk visits and with
// which item flag, what a rule's expressions are, what a set of expressions
// reaches, and how field paths are found in a JSON Schema.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "json_text.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/host.h"
#include "quorvane/expression/node_repr.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/walks.h"

namespace {

using namespace quorvane;

using quortest::json;

std::string compact(const Value& v) {
  std::string out;
  appendValue(out, v, "", 0);
  return out;
}

std::string names(const std::set<std::string>& s) {
  std::string out;
  for (const std::string& n : s) out += n + " ";
  return out;
}

// Each visited node as its compact text with "+" when visited in item scope.
std::string visits(std::string_view expr) {
  std::string out;
  walkExprs(json(expr), false, [&](const Object& node, bool inItem) {
    if (!out.empty()) out += " ";
    out += compact(node);
    if (inItem) out += "+";
  });
  return out;
}

TEST(LoadWalks, VisitsNodesInPreOrderWithTheItemFlag) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {"true", ""},
      {R"([{"var":"a"}])", ""},
      {R"({"op":"not","args":[true]})", R"({"op":"not","args":[true]})"},
      // filter: only the second argument opens item scope, and it stays open
      // below (a call inside it included).
      {R"({"op":"filter","args":[{"var":"l"},{"fn":"f","args":[{"var":"p"}]},{"var":"x"}]})",
       R"({"op":"filter","args":[{"var":"l"},{"fn":"f","args":[{"var":"p"}]},{"var":"x"}]} )"
       R"({"var":"l"} {"fn":"f","args":[{"var":"p"}]}+ {"var":"p"}+ {"var":"x"})"},
      // A function named like an item operator opens nothing.
      {R"({"fn":"all","args":[{"var":"a"},{"var":"b"}]})",
       R"({"fn":"all","args":[{"var":"a"},{"var":"b"}]} {"var":"a"} {"var":"b"})"},
      // Below an item expression, every argument stays in item scope.
      {R"({"op":"all","args":[{"var":"a"},{"op":"some","args":[{"var":"b"},{"var":"c"}]}]})",
       R"({"op":"all","args":[{"var":"a"},{"op":"some","args":[{"var":"b"},{"var":"c"}]}]} {"var":"a"} )"
       R"({"op":"some","args":[{"var":"b"},{"var":"c"}]}+ {"var":"b"}+ {"var":"c"}+)"},
      // No shape test: any object is a node, a non-list args holds nothing.
      {R"({"x":1,"args":{"op":"not"}})", R"({"x":1,"args":{"op":"not"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(visits(c.expr), c.want) << c.expr;
}

// The arguments of every row of the operator table that the evaluation
// evaluates with `item` bound are the ones the walk visits in item scope,
// which the load's scope checks follow: a collection operator added to the
// table without its name in itemOperators would make `item` inside it
// "SCOPE_INVALID" at load. Each argument is a custom operator that notes
// whether it sees `item` (unbound outside) and gives a one-element list, so
// that an operator over a list has an element to bind.
TEST(LoadWalks, ItemScopeIsWhereTheEvaluationBindsItem) {
  std::set<std::string> evaluated;
  Operators ops;
  ops["x-probe"] = [&](const std::vector<HostValue>& args) -> StatusOr<HostValue> {
    if (!args[1].isNull()) evaluated.insert(args[0].asString());
    return HostValue(HostList{HostValue("element")});
  };
  for (const expr::OpInfo& op : expr::builtinOperators()) {
    size_t count = 3;  // within any range the table allows, and past the second
    if (op.arity == expr::Arity::kExact) count = static_cast<size_t>(op.lo);
    if (op.arity == expr::Arity::kRange) count = static_cast<size_t>(op.hi);
    std::string text = R"({"op":")" + std::string(op.name) + R"(","args":[)";
    for (size_t i = 0; i < count; ++i)
      text +=
          (i ? "," : "") + std::string(R"({"op":"x-probe","args":[")") + std::to_string(i) + R"(",{"var":"item"}]})";
    const Value expression = json(text + "]}");

    evaluated.clear();
    (void)EvaluateExpression(expression, {}, Value(), &ops);
    std::set<std::string> walked;
    walkExprs(expression, false, [&](const Object& node, bool inItem) {
      if (inItem && node.str("op") == "x-probe") walked.emplace(node.list("args")[0].asString());
    });
    EXPECT_EQ(names(walked), names(evaluated))
        << op.name << ": the arguments (counted from 0) that the evaluation runs with item bound differ from those "
        << "the load's walk takes for item scope; an operator whose second argument sees item belongs in "
        << "itemOperators (src/quorvane/ruleset/walks.cc)";
  }
}

TEST(LoadWalks, SurvivesDeepNesting) {
  // Far deeper than any reader would accept: the walk keeps its own stack.
  Value v = Value::Bool(true);
  for (int i = 0; i < 200000; ++i) {
    Object node = Object::New();
    node.Set("op", Value::String(std::string_view("not")));
    node.Set("args", List::New({v}));
    v = Value(node);
  }
  int n = 0;
  walkExprs(v, false, [&](const Object&, bool) { ++n; });
  EXPECT_EQ(n, 200000);
  UsedNames used = usedNames({v}, Object());
  EXPECT_TRUE(used.functions.empty());
  // Unwind the chain iteratively so that destruction does not recurse either.
  while (v.isObject()) {
    Value next = v.asObject().list("args")[0];
    v = next;
  }
}

TEST(LoadWalks, RuleExpressionsInTheirFixedOrder) {
  Value rule = json(R"({
    "id":"r","when":null,"assert":{"var":"a"},
    "finding":{"args":{"b":1,"a":2}},
    "assign":[{"field":"/x","value":3},{"field":"/y"},"junk"],
    "commands":[{"payload":{"p":4},"idempotencyKey":[5,6]},{"idempotencyKey":[7]}],
    "effects":[{"field":"/z","set":{"visible":true}}]})");
  std::string got;
  for (const Value& e : ruleExprs(rule.asObject())) got += compact(e) + " ";
  EXPECT_EQ(got, R"(null {"var":"a"} 1 2 3 null null 4 5 6 7 )");
  EXPECT_TRUE(ruleExprs(Object()).empty());
  EXPECT_TRUE(ruleExprs(json(R"({"id":"r"})").asObject()).empty());
}

TEST(LoadWalks, UsedNamesFollowsFunctionBodies) {
  Object functions = json(R"({
    "f":{"params":[],"body":{"fn":"g","args":[]}},
    "g":{"params":[],"body":{"op":"x-deep","args":[{"fn":"f","args":[]}]}},
    "h":{"params":[],"body":{"op":"x-unused","args":[]}},
    "k":"not a definition"})")
                         .asObject();
  std::vector<Value> exprs = {
      json(R"({"op":"and","args":[{"fn":"f","args":[]},{"fn":"undeclared","args":[]},{"fn":"k","args":[]}]})"),
      json(R"({"op":"x-","args":[{"op":"x","args":[]}]})")};
  UsedNames with = usedNames(exprs, functions);
  EXPECT_EQ(names(with.functions), "f g k undeclared ");
  EXPECT_EQ(names(with.operators), "x- x-deep ");
  UsedNames without = usedNames(exprs, Object());
  EXPECT_EQ(names(without.functions), "f k undeclared ");
  EXPECT_EQ(names(without.operators), "x- ");
}

TEST(LoadWalks, PointerSegmentsAndDeref) {
  auto segs = [](std::string_view p) {
    std::string out;
    for (const std::string& s : pointerSegments(p)) out += "[" + s + "]";
    return out;
  };
  EXPECT_EQ(segs("/a/b"), "[a][b]");
  EXPECT_EQ(segs("a/b/"), "[a][b]");
  EXPECT_EQ(segs("/"), "[]");
  EXPECT_EQ(segs(""), "[]");
  EXPECT_EQ(segs("//a//b~1c"), "[a][][b~1c]");

  Value doc = json(R"({"a/b":{"c":null},"":{"e":1},"t~1":2,"l":[{"x":1}],"x~":{"y":3}})");
  auto found = [&](std::string_view ref) {
    std::optional<Value> v = deref(doc, ref);
    return v ? compact(*v) : std::string("-");
  };
  EXPECT_EQ(found("#/a~1b/c"), "null");  // found, and null
  EXPECT_EQ(found("#"), R"({"e":1})");   // the member with the empty key
  EXPECT_EQ(found("#/"), R"({"e":1})");
  EXPECT_EQ(found("##//#a~1b"), R"({"c":null})");  // the whole leading run of # and / goes
  EXPECT_EQ(found("#/e"), "-");                    // and so "" is not entered
  EXPECT_EQ(found("#/t~01"), "2");                 // ~01 decodes to ~1, not to /
  EXPECT_EQ(found("#/x~0/y"), "3");
  EXPECT_EQ(found("#/l/0"), "-");  // lists are never indexed
  EXPECT_EQ(found("#/a~1b/c/d"), "-");
  EXPECT_FALSE(deref(json("{}"), "#").has_value());
}

TEST(LoadSchemaLookup, FindsPathsThroughPropertiesItemsAndLocalReferences) {
  Value root = json(R"({
    "$defs":{
      "Order":{"type":"object","properties":{
        "total":{"type":"number"},
        "customer":{"$ref":"#/$defs/Customer"},
        "lines":{"type":"array","items":{"$ref":"#/$defs/Line"}},
        "tags":{"type":"array"},
        "gone":{"$ref":"#/$defs/Missing"},
        "remote":{"$ref":"other.json#/X"},
        "loop":{"$ref":"#/$defs/A"},
        "empty":null,
        "free":true}},
      "Customer":{"properties":{"name":{"type":"string"}}},
      "Line":{"properties":{"sku":{"type":"string"}}},
      "A":{"$ref":"#/$defs/B"},
      "B":{"$ref":"#/$defs/A"}}})");
  Value order = *deref(root, "#/$defs/Order");
  struct Case {
    const char* path;
    const char* want;  // "-" nothing, "*" permissiveSchema, else the schema found
  } cases[] = {
      {"", R"(self)"},
      {"total", R"({"type":"number"})"},
      {"nope", "-"},
      {"total.more", "*"},                             // a text schema constrains nothing below it
      {"customer", R"({"$ref":"#/$defs/Customer"})"},  // the final reference is not followed
      {"customer.name", R"({"type":"string"})"},
      {"customer.zip", "-"},
      {"lines.0.sku", R"({"type":"string"})"},
      {"lines.sku", R"({"type":"string"})"},  // a name below an array names an item property
      {"lines.0.bad", "-"},
      {"lines.12.sku", R"({"type":"string"})"},
      {"tags.0.anything", "*"},  // an array without items admits any path
      {"gone.x", "*"},
      {"remote.x", "*"},
      {"loop.x", "*"},  // a cycle of references resolves to nothing
      {"empty", "-"},   // a null at the end of the path is nothing
      {"empty.x", "*"},
      {"free.x", "*"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> segs;
    if (*c.path) {
      std::string p = c.path;
      for (size_t at; (at = p.find('.')) != std::string::npos; p.erase(0, at + 1)) segs.push_back(p.substr(0, at));
      segs.push_back(p);
    }
    std::optional<Value> got = schemaAt(root, order, segs);
    std::string text = !got                                               ? "-"
                       : got->identity() == permissiveSchema().identity() ? "*"
                       : got->identity() == order.identity()              ? "self"
                                                                          : compact(*got);
    EXPECT_EQ(text, c.want) << c.path;
  }
}

TEST(LoadSchemaLookup, LocalStopsAfterSixtyFourLooks) {
  // A chain of 63 references ends at a schema within the budget; one of 64
  // does not (the 64th value looked at is still a reference).
  auto chain = [](int refs) {
    Object defs = Object::New();
    for (int i = 0; i < refs; ++i) {
      Object r = Object::New();
      r.Set("$ref", Value::String("#/d" + std::to_string(i + 1)));
      defs.Set("d" + std::to_string(i), r);
    }
    defs.Set("d" + std::to_string(refs), json(R"({"type":"string"})"));
    return Value(defs);
  };
  Value ok = chain(63);
  EXPECT_TRUE(local(ok, ok.asObject().get("d0")).has_value());
  Value tooLong = chain(64);
  EXPECT_FALSE(local(tooLong, tooLong.asObject().get("d0")).has_value());
  EXPECT_FALSE(local(ok, std::nullopt).has_value());
  EXPECT_EQ(compact(*local(ok, json("true"))), "true");
}

}  // namespace
