// Compiling an expression into its node tree, and the lazily compiled
// function table.
//
// The compiler never fails: everything the JSON walk reports when it reaches
// a node is kept in a kFail node and raised there. Recursion stops below the
// deepest level evaluation can reach (128): a node at a deeper level fails
// its depth test first whatever it holds, so it is compiled as that failure.
// Function bodies are compiled as if their root were at level 1; their real
// depth is at least 2, so the cut-off is conservative.
#include <algorithm>
#include <charconv>

#include "quorvane/expression/node.h"
#include "quorvane/expression/ops.h"
#include "quorvane/values/values.h"

namespace quorvane::expr {
namespace {

Node failNode(std::string message) {
  Node n;
  n.kind = NodeKind::kFail;
  n.run = runFail;
  n.text = std::move(message);
  return n;
}

std::string arityMessage(const OpInfo& op, size_t given) {
  std::string name(op.name), g = std::to_string(given);
  switch (op.arity) {
    case Arity::kExact: return name + " takes " + std::to_string(op.lo) + " argument(s), got " + g;
    case Arity::kRange:
      return name + " takes " + std::to_string(op.lo) + " to " + std::to_string(op.hi) + " arguments, got " + g;
    case Arity::kAtLeast: return name + " takes at least " + std::to_string(op.lo) + " argument(s)";
    case Arity::kAny: break;
  }
  return std::string();
}

bool arityOk(const OpInfo& op, size_t given) {
  auto n = static_cast<int64_t>(given);
  switch (op.arity) {
    case Arity::kExact: return n == op.lo;
    case Arity::kRange: return n >= op.lo && n <= op.hi;
    case Arity::kAtLeast: return n >= op.lo;
    case Arity::kAny: return true;
  }
  return true;
}

Node literalNode(const Value& e);

// params: the value every evaluation binds to the params root, or null.
Node varNode(std::string_view path, const Value* params) {
  Node n;
  n.kind = NodeKind::kVar;
  n.run = runVar;
  n.test = testVar;
  size_t dot = path.find('.');
  std::string_view first = path.substr(0, dot);
  std::optional<Root> r = rootByName(first);
  if (!r) return n;  // root -1: always null
  n.root = static_cast<int8_t>(*r);
  while (dot != std::string_view::npos) {
    path.remove_prefix(dot + 1);
    dot = path.find('.');
    Segment s{std::string(path.substr(0, dot))};
    if (isDigits(s.name)) {
      int64_t v = 0;
      auto res = std::from_chars(s.name.data(), s.name.data() + s.name.size(), v);
      if (res.ec == std::errc() && res.ptr == s.name.data() + s.name.size()) s.index = v;
    }
    n.path.push_back(std::move(s));
  }
  // A variable of params reads the same value at every evaluation: it is
  // that value's literal (what an argument of that literal gives is what the
  // variable gives).
  if (params && n.root == static_cast<int8_t>(Root::kParams)) return literalNode(*walkPath(params, n.path));
  return n;
}

std::vector<Node> compileArgs(const List& args, int level, const Value* params, bool charged) {
  std::vector<Node> out;
  out.reserve(args.size());
  for (const Value& a : args) out.push_back(compileNode(a, level, params, charged));
  return out;
}

// A list of literals built at each evaluation holds the same values every
// time: it is built here once and handed out (nothing changes a list an
// expression gives; every write into data or a record copies it first). The
// handler keeps what the evaluation of the node costs and checks: one step,
// and the depth of its arguments.
Value runFoldedList(const Node& n, const Scope&, int depth) {
  step();
  if (!n.args.empty() && depth + 1 > kMaxExpressionDepth) failTooDeep();
  return n.value;
}

void foldList(Node& n) {
  size_t size = 0;
  for (const Node& a : n.args) {
    if (a.kind != NodeKind::kLiteral && a.kind != NodeKind::kNumber) return;
    size = measure(a.value, size);
  }
  if (size > kMaxValueBytes) return;  // fails at each evaluation, as it should
  std::vector<Value> items;
  items.reserve(n.args.size());
  for (const Node& a : n.args) items.push_back(a.value);
  n.value = Value(List::New(std::move(items)));
  n.run = runFoldedList;
}

// An argument that argRef finds in place (no handler runs).
bool simple(const Node& a) {
  return a.kind == NodeKind::kLiteral || a.kind == NodeKind::kNumber || a.kind == NodeKind::kVar;
}

Node literalNode(const Value& e) {
  Node n;
  n.value = e;
  if (e.isNumberText() || e.isDecimal()) {
    n.kind = NodeKind::kNumber;
    n.dec = dec(e);
    if (e.isNumberText()) n.hasShort = readShortNum(e.numberText(), n.shortNum);
  }
  return n;
}

}  // namespace

Node compileNode(const Value& e, int level, const Value* params, bool charged) {
  if (level > kMaxExpressionDepth) return failNode(std::string(kTooDeep));
  switch (e.kind()) {
    case Kind::Null:
    case Kind::Bool:
    case Kind::String:
    case Kind::Number:
    case Kind::Decimal: return literalNode(e);
    case Kind::List: return failNode(std::string(kNotExpression));
    case Kind::Object: break;
  }
  Object o = e.asObject();
  size_t members = o.Len();
  if (members == 1) {
    const Value* var = o.find("var");
    if (var && var->isString()) return varNode(var->asString(), params);
  } else if (members == 2) {
    const Value* args = o.find("args");
    if (args && args->isList()) {
      List list = args->asList();
      if (const Value* fn = o.find("fn"); fn && fn->isString()) {
        Node n;
        n.kind = NodeKind::kCall;
        n.text = std::string(fn->asString());
        n.args = compileArgs(list, level + 1, params, charged);
        n.run = n.args.size() > kFreeArgs ? runWideCall : runCall;
        return n;
      }
      if (const Value* opName = o.find("op"); opName && opName->isString()) {
        std::string_view name = opName->asString();
        const OpInfo* op = findOperator(name);
        if (op && !arityOk(*op, list.size())) return failNode(arityMessage(*op, list.size()));
        if (!op) op = name.substr(0, 2) == "x-" ? &customOperator() : &unknownOperator();
        Node n;
        n.kind = NodeKind::kOp;
        n.text = std::string(name);
        n.args = compileArgs(list, level + 1, params, charged);
        size_t count = handlerIndex(n.args.size());
        n.run = op->run[count];
        n.test = op->test[count];
        if (count < 4 && std::all_of(n.args.begin(), n.args.end(), simple)) {
          if (op->runSimple[count]) n.run = op->runSimple[count];
          if (op->testSimple[count]) n.test = op->testSimple[count];
        }
        if (name == "matches" && n.args[1].kind == NodeKind::kLiteral && n.args[1].value.isString()) {
          std::string_view text = n.args[1].value.asString();
          n.pattern = std::make_shared<const StatusOr<PatternPtr>>(
              compilePattern(text, charged ? compileCharge(text) : nullptr));
        }
        if (name == "list") foldList(n);
        if (n.args.size() == 2) n.wide = wideHandler(name, simple(n.args[0]) && simple(n.args[1]));
        if (name == "round" && n.args[0].wide) n.run = runRoundOfWide;
        return n;
      }
    }
  }
  return failNode(std::string(kNotExpression));
}

}  // namespace quorvane::expr

namespace quorvane {

Expr::Expr() : root_(std::make_shared<const expr::Node>()) {}

Expr Expr::compile(const Value& expression, const Value* params) {
  return Expr(std::make_shared<const expr::Node>(expr::compileNode(expression, 1, params)));
}

Expr Expr::compileCharged(const Value& expression) {
  return Expr(std::make_shared<const expr::Node>(expr::compileNode(expression, 1, nullptr, true)));
}

Functions::Functions(Object definitions, bool charged) : defs_(std::move(definitions)), charged_(charged) {}
Functions::~Functions() = default;

const expr::Function* Functions::find(std::string_view name) const {
  auto it = compiled_.find(name);
  if (it == compiled_.end()) {
    auto f = std::make_unique<expr::Function>();
    const Value& def = defs_.get(name);
    if (def.isObject()) {
      Object d = def.asObject();
      const Value* params = d.find("params");
      const Value* body = d.find("body");
      if (params && params->isList() && body) {
        f->valid = true;
        for (const Value& p : params->asList()) f->params.emplace_back(p.asString());
        f->body = expr::compileNode(*body, 1, nullptr, charged_);
      }
    }
    it = compiled_.emplace(std::string(name), std::move(f)).first;
  }
  return it->second->valid ? it->second.get() : nullptr;
}

}  // namespace quorvane
