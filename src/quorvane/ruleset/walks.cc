// Expression walks and schema lookups.
//
// The walks do not test the shape of an expression: any object is a node and
// its `args` list holds its arguments, so a malformed node is still walked
// the same way by every caller (checks, manifest builder). The walk keeps its
// own stack instead of recursing, so a hostile nesting depth cannot exhaust
// the call stack; the schema lookups only loop.

#include "quorvane/ruleset/walks.h"

#include <utility>

#include "quorvane/base/text.h"

namespace quorvane {

// The rows of the operator table (a later package, which this one cannot
// include) whose handlers bind `item` for their second argument, by hand;
// tests/ruleset/walks_test.cc evaluates every row and fails on one that
// binds it without a name here, or the other way round.
const std::set<std::string, std::less<>>& itemOperators() {
  static const std::set<std::string, std::less<>> kOps = {"all", "some", "none", "sum", "map", "filter"};
  return kOps;
}

bool isItemOperator(std::string_view op) { return itemOperators().count(op) != 0; }

const Value& permissiveSchema() {
  static const Value kEmpty{Object::New()};
  return kEmpty;
}

void walkExprs(const Value& expression, bool inItem, const ExprVisitor& visit) {
  std::vector<std::pair<Value, bool>> stack;
  stack.emplace_back(expression, inItem);
  while (!stack.empty()) {
    auto [v, flag] = std::move(stack.back());
    stack.pop_back();
    if (!v.isObject()) continue;
    Object node = v.asObject();
    visit(node, flag);
    List args = node.list("args");
    if (args.empty()) continue;
    bool item = !flag && isItemOperator(node.str("op"));
    // Pushed last to first so that the first argument is visited first.
    for (size_t i = args.size(); i-- > 0;) {
      stack.emplace_back(args[i], flag || (item && i == 1));
    }
  }
}

std::vector<Value> ruleExprs(const Object& rule) {
  std::vector<Value> out;
  if (const Value* w = rule.find("when")) out.push_back(*w);
  if (const Value* a = rule.find("assert")) out.push_back(*a);
  for (const Member& m : rule.obj("finding").obj("args")) out.push_back(m.value);
  for (const Value& entry : rule.list("assign")) out.push_back(entry.asObject().get("value"));
  for (const Value& command : rule.list("commands")) {
    Object c = command.asObject();
    for (const Member& m : c.obj("payload")) out.push_back(m.value);
    for (const Value& part : c.list("idempotencyKey")) out.push_back(part);
  }
  return out;
}

UsedNames usedNames(const std::vector<Value>& expressions, const Object& functions) {
  UsedNames out;
  std::vector<Value> work(expressions);
  while (!work.empty()) {
    Value expr = std::move(work.back());
    work.pop_back();
    walkExprs(expr, false, [&](const Object& node, bool) {
      const Value& fn = node.get("fn");
      if (fn.isString()) {
        std::string name(fn.asString());
        if (out.functions.insert(name).second) {
          Object def = functions.obj(name);
          if (!def.absent()) work.push_back(def.get("body"));
        }
      }
      std::string_view op = node.str("op");
      if (op.size() >= 2 && op.substr(0, 2) == "x-") out.operators.emplace(op);
    });
  }
  return out;
}

namespace {

// Split at every "/"; always at least one segment.
std::vector<std::string> splitSlashes(std::string_view text) {
  const std::vector<std::string_view> pieces = split(text, '/');
  return {pieces.begin(), pieces.end()};
}

bool isIndex(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> pointerSegments(std::string_view pointer) {
  while (!pointer.empty() && pointer.front() == '/') pointer.remove_prefix(1);
  while (!pointer.empty() && pointer.back() == '/') pointer.remove_suffix(1);
  return splitSlashes(pointer);
}

std::optional<Value> deref(const Value& document, std::string_view reference) {
  while (!reference.empty() && (reference.front() == '#' || reference.front() == '/')) {
    reference.remove_prefix(1);
  }
  Value current = document;
  for (const std::string& escaped : splitSlashes(reference)) {
    const std::string seg = unescapePointerSegment(escaped);
    if (!current.isObject()) return std::nullopt;
    const Value* next = current.asObject().find(seg);
    if (!next) return std::nullopt;
    Value hold = *next;  // keeps the member alive while current is replaced
    current = std::move(hold);
  }
  return current;
}

std::optional<Value> local(const Value& root, const std::optional<Value>& schema) {
  constexpr int kMaxLooks = 64;
  std::optional<Value> current = schema;
  for (int looked = 0; looked < kMaxLooks; ++looked) {
    if (!current) return std::nullopt;
    Object node = current->asObject();
    std::string_view ref = node.str("$ref");
    if (ref.empty() || ref.front() != '#') return current;
    std::optional<Value> next = deref(root, ref);
    current = std::move(next);
  }
  return std::nullopt;
}

std::optional<Value> schemaAt(const Value& root, const Value& schema, const std::vector<std::string>& segments) {
  std::optional<Value> current = schema;
  for (const std::string& seg : segments) {
    std::optional<Value> s = local(root, current);
    if (!s || !s->isObject()) return permissiveSchema();
    Object node = s->asObject();
    if (node.str("type") == "array" || node.has("items")) {
      const Value* items = node.find("items");
      std::optional<Value> it = local(root, items ? *items : permissiveSchema());
      if (!it || !it->isObject()) return permissiveSchema();
      if (isIndex(seg)) {
        current = std::move(it);
        continue;
      }
      node = it->asObject();
    }
    Object props = node.obj("properties");
    if (props.absent()) return permissiveSchema();
    const Value* member = props.find(seg);
    if (!member) return std::nullopt;
    current = *member;
  }
  if (!current || current->isNull()) return std::nullopt;
  return current;
}

}  // namespace quorvane
