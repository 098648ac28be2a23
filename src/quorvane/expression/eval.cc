// The handlers of variables, function calls and failures, and the parts of
// the evaluation that operators share.
#include <vector>

#include "quorvane/expression/node.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quorvane {

void fail(std::string message) { throw EvalError(std::move(message)); }

namespace {

constexpr std::string_view kRootNames[kRootCount] = {"data",   "original", "actor",
                                                     "ctx",    "params",   "item",
                                                     "value",  "field",    "arg"};

}  // namespace

std::optional<Root> rootByName(std::string_view name) {
  for (size_t i = 0; i < kRootCount; ++i)
    if (kRootNames[i] == name) return static_cast<Root>(i);
  return std::nullopt;
}

std::string_view rootName(Root r) { return kRootNames[static_cast<size_t>(r)]; }

namespace expr {
namespace {

// The member named by the segment, found by a search of the object, with
// its position kept as the segment's hint; null when the object lacks it.
// Out of line: the walk below reaches it only when the hint misses.
[[gnu::noinline]] const Value* searchMember(const Value& v, const Segment& s) {
  Object o = v.asObject();
  const Value* m = o.find(s.name);
  if (m) {
    const Members& ms = o.members();
    s.hint.set(static_cast<uint32_t>(
        (reinterpret_cast<const char*>(m) - reinterpret_cast<const char*>(&ms[0].value)) /
        sizeof(Member)));
  }
  return m;  // held by v, which outlives o
}

// Walks the path from the root's binding; a pointer into the values the
// scope holds, so nothing is copied until the end.
inline Value lookupPath(const Value* cur, const std::vector<Segment>& path) {
  for (const Segment& s : path) {
    switch (cur->kind()) {
      case Kind::List: {
        const Items& items = cur->asList().items();  // held by *cur
        if (s.index < 0 || static_cast<uint64_t>(s.index) >= items.size()) return Value();
        cur = &items[static_cast<size_t>(s.index)];
        break;
      }
      case Kind::Object: {
        const Members& ms = cur->asObject().members();  // held by *cur
        uint32_t hint = s.hint.get();
        if (hint < ms.size() && sameBytes(ms[hint].key, s.name)) {
          cur = &ms[hint].value;
          break;
        }
        cur = searchMember(*cur, s);
        if (!cur) return Value();
        break;
      }
      default:
        return Value();
    }
  }
  return *cur;
}

Value callFunction(const Node& n, const Scope& scope, int depth) {
  step();
  const Function* f = scope.functions ? scope.functions->find(n.text) : nullptr;
  if (!f) fail("unknown function " + n.text);
  if (n.args.size() != f->params.size())
    fail("function " + n.text + " takes " + std::to_string(f->params.size()) +
         " argument(s), got " + std::to_string(n.args.size()));
  if (scope.depth + 1 > kMaxCallDepth) fail("function calls nested too deeply");
  Object arg = Object::New();
  for (size_t i = 0; i < n.args.size(); ++i)
    arg.Set(f->params[i], evalNode(n.args[i], scope, depth + 1));
  Scope callee;
  callee.vars = scope.vars;
  callee[Root::kItem] = Value();
  callee[Root::kValue] = Value();
  callee[Root::kField] = Value();
  callee[Root::kArg] = Value(arg);
  callee.functions = scope.functions;
  callee.operators = scope.operators;
  callee.depth = scope.depth + 1;
  return evalNode(f->body, callee, depth + 1);
}

}  // namespace

void failTooDeep() { fail(std::string(kTooDeep)); }

Value runLiteral(const Node& n, const Scope&, int) { return n.value; }

Value lookupVar(const Node& n, const Scope& scope) {
  if (n.root < 0) return Value();
  return lookupPath(&scope.vars[static_cast<size_t>(n.root)], n.path);
}

Value runVar(const Node& n, const Scope& scope, int) { return lookupVar(n, scope); }
Value runCall(const Node& n, const Scope& scope, int depth) { return callFunction(n, scope, depth); }
Value runFail(const Node& n, const Scope&, int) { fail(n.text); }

Decimal Args::num(size_t i) const {
  if (nodes[i].kind == NodeKind::kNumber) return nodes[i].dec;
  return quorvane::num(v[i]);
}

bool Args::shortNum(size_t i, ShortNum& out) const {
  if (nodes[i].kind == NodeKind::kNumber) {
    if (!nodes[i].hasShort) return false;
    out = nodes[i].shortNum;
    return true;
  }
  return v[i].isNumberText() && readShortNum(v[i].numberText(), out);
}

int64_t Args::index(size_t i, std::string_view role) const {
  if (nodes[i].kind != NodeKind::kNumber) return quorvane::index(v[i], role);
  return indexOf(nodes[i].dec, role);
}

void failOverflow(std::string_view op) { fail(std::string(op) + " overflowed"); }

}  // namespace expr

Value ev(const Expr& e, const Scope& scope) { return expr::evalNode(e.root(), scope, 1); }

Value evAt(const Expr& e, const Scope& scope, int depth) {
  return expr::evalNode(e.root(), scope, depth);
}

Value lookup(std::string_view path, const Scope& scope) {
  Object o = Object::New();
  o.Set("var", Value::String(path));
  return expr::evalNode(expr::compileNode(Value(o), 1), scope, 1);
}

}  // namespace quorvane
