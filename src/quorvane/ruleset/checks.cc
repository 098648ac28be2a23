// Load-time static checks.
//
// Resolution stops at its first problem; these checks instead collect every
// problem so that an author sees all of them at once, as many as a list of
// problems holds: past that the checks go on and count the problems they
// find, but build no more texts. The list order is part
// of the contract (tests and tools compare it), so each step below appends in
// the order the document is read (Checker::run calls the steps in order): entity by entity, function by function,
// rule by rule, and within an expression node by node in pre-order.
//
// Expressions are bounded in depth before a visitor walks them, so the
// checks never depend on the evaluator to refuse a nesting it could not
// handle. The recursion test and the walks keep their own stacks.

#include "quorvane/ruleset/checks.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorvane/json/json.h"
#include "quorvane/pattern/pattern.h"
#include "quorvane/ruleset/walks.h"

namespace quorvane {

bool expressionTooDeep(const Value& expression, int limit) {
  if (limit < 1) return true;
  if (!expression.isObject()) return false;
  Object node = expression.asObject();
  if (!node.has("op") && !node.has("fn")) return false;
  for (const Value& arg : node.list("args")) {
    if (expressionTooDeep(arg, limit - 1)) return true;
  }
  return false;
}

namespace {

bool nameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::vector<PlaceholderMatch> placeholderMatches(std::string_view tmpl) {
  std::vector<PlaceholderMatch> out;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] != '{') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < tmpl.size() && nameChar(tmpl[j])) ++j;
    if (j > i + 1 && j < tmpl.size() && tmpl[j] == '}') {
      out.push_back({i, j + 1, tmpl.substr(i + 1, j - i - 1)});
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

namespace {

// The nesting bound of rule expressions and function bodies, the one the
// interpreter applies at evaluation time.
constexpr int kDepthLimit = 128;
constexpr std::string_view kDepthText = "128";

// The schema of an entity: the whole loaded document (root of local
// references) and the value at the reference's fragment.
struct EntitySchema {
  Value doc;
  Value schema;
};

struct VarPath {
  std::string_view text;
  std::string_view root;
  std::vector<std::string> rest;
};

// The path of a variable node, when the node is one.
std::optional<VarPath> varPath(const Object& node) {
  const Value* var = node.find("var");
  if (!var || !var->isString()) return std::nullopt;
  VarPath p;
  p.text = var->asString();
  size_t dot = p.text.find('.');
  p.root = p.text.substr(0, dot);
  if (dot != std::string_view::npos) {
    std::string_view rest = p.text.substr(dot + 1);
    for (;;) {
      size_t next = rest.find('.');
      if (next == std::string_view::npos) {
        p.rest.emplace_back(rest);
        break;
      }
      p.rest.emplace_back(rest.substr(0, next));
      rest.remove_prefix(next + 1);
    }
  }
  return p;
}

class Checker {
 public:
  Checker(const Loading& loading, const Object& resolved)
      : loading_(loading),
        functions_(resolved.obj("functions")),
        operators_(resolved.obj("operators")),
        types_(resolved.obj("types")),
        entities_(resolved.obj("entities")),
        params_(resolved.obj("params")),
        messages_(resolved.obj("messages")),
        defaultLocale_(resolved.str("defaultLocale")),
        rules_(resolved.list("rules")) {}

  StatusOr<std::vector<Problem>> run() {
    if (loading_.schemas) QUOR_RETURN_IF_ERROR(entitySchemas());
    fieldBindings();
    functionBodies();
    recursion();
    Object catalogue = messages_.obj(defaultLocale_);
    for (const Value& rule : rules_) {
      if (rule.isObject()) checkRule(rule.asObject(), catalogue);
    }
    return problems_.take();
  }

 private:
  // One problem, its message the pieces joined: built only while the list
  // keeps problems, counted once it is full.
  void add(std::string_view code, std::string_view rule, std::initializer_list<std::string_view> message) {
    problems_.add(code, message, rule);
  }

  const EntitySchema* schemaOf(std::string_view entity) const {
    auto it = schemas_.find(entity);
    if (it == schemas_.end() || it->second.schema.isNull()) return nullptr;
    return &it->second;
  }

  // Step entitySchemas: every entity's `$ref` through the loader.
  Status entitySchemas() {
    for (const Member& e : entities_) {
      Object schemaRef = e.value.asObject().obj("schema");
      std::string_view ref = schemaRef.str("$ref");
      size_t hash = ref.find('#');
      std::string_view file = ref.substr(0, hash);
      std::string fragment = "#";
      if (hash != std::string_view::npos) fragment.append(ref.substr(hash + 1));
      StatusOr<Value> loaded = loading_.schemas(file);
      if (loading_.schemasNormalized && !loaded.ok()) return loaded.status();
      std::optional<Value> found;
      Value doc;
      if (loaded.ok() && !loaded->isNull()) {
        if (loading_.schemasNormalized) {
          doc = *loaded;
        } else {
          StatusOr<Value> n = normalizeShared(*loaded);
          if (!n.ok()) return n.status();
          doc = std::move(n).value();
        }
        found = deref(doc, fragment);
      }
      if (found) {
        schemas_[e.key] = EntitySchema{doc, *found};
      } else {
        add("SCHEMA_REF_UNRESOLVED", "", {"entity ", e.key, ": ", ref, " not found"});
      }
    }
    return Status::Ok();
  }

  // Step fieldBindings: fieldTypes' declared types and their pointers in the
  // schema.
  void fieldBindings() {
    for (const Member& e : entities_) {
      const EntitySchema* es = schemaOf(e.key);
      for (const Member& b : e.value.asObject().obj("fieldTypes")) {
        std::string_view type = b.value.asString();
        if (!types_.has(type)) {
          add("TYPE_UNKNOWN", "", {"entity ", e.key, ": ", b.key, " is bound to undeclared type ", type});
        }
        if (es && !schemaAt(es->doc, es->schema, pointerSegments(b.key))) {
          add("PATH_UNKNOWN", "", {"entity ", e.key, ": fieldTypes ", b.key, " is not in the schema"});
        }
      }
    }
  }

  // Step functionBodies: the expressions of the declared functions.
  void functionBodies() {
    for (const Member& f : functions_) {
      Object def = f.value.asObject();
      std::string label = "function " + f.key;
      Value body = def.get("body");
      if (expressionTooDeep(body, kDepthLimit)) {
        add("EXPRESSION_TOO_DEEP", "", {label, ": nested more than ", kDepthText, " deep"});
        continue;
      }
      std::set<std::string, std::less<>> params;
      for (const Value& p : def.list("params")) {
        if (p.isString()) params.emplace(p.asString());
      }
      walkExprs(body, false, [&](const Object& node, bool inItem) {
        checkNode(node, label, "");
        std::optional<VarPath> v = varPath(node);
        if (!v) return;
        bool out = v->root == "value" || v->root == "field" || (v->root == "item" && !inItem) ||
                   (v->root == "arg" && (v->rest.empty() || !params.count(v->rest[0])));
        if (out) add("SCOPE_INVALID", "", {label, ": ", v->text, " is not in scope"});
        if (v->root == "params" && (v->rest.empty() || !params_.has(v->rest[0]))) {
          add("PARAM_UNDECLARED", "", {label, ": unknown param in ", v->text});
        }
      });
    }
  }

  // Step recursion: a function is recursive when a chain of calls through
  // declared functions leads from its body back to it: when it calls itself,
  // or when it lies in one strongly connected component of the call graph
  // with another function. The graph is built once (each body walked once)
  // and its components are found in one pass with an explicit stack, so the
  // test is linear in the functions and their calls; searching the graph
  // again from every function took quadratic time on a long chain of calls.
  void recursion() {
    std::vector<const std::string*> names;
    std::unordered_map<std::string_view, size_t> index;
    for (const Member& f : functions_) {
      index.emplace(f.key, names.size());
      names.push_back(&f.key);
    }
    size_t n = names.size();
    std::vector<std::vector<size_t>> calls(n);
    std::vector<bool> recursive(n, false);
    for (size_t i = 0; i < n; ++i) {
      Value body = functions_.obj(*names[i]).get("body");
      for (const std::string& called : usedNames({body}, Object()).functions) {
        auto it = index.find(called);
        if (it == index.end()) continue;  // calls of undeclared functions are not followed
        if (it->second == i) {
          recursive[i] = true;
        } else {
          calls[i].push_back(it->second);
        }
      }
    }
    // Tarjan's algorithm: order[v] is v's visiting number (0: not visited),
    // low[v] the least visiting number v reaches within its open component.
    constexpr size_t kNone = 0;
    std::vector<size_t> order(n, kNone), low(n, 0);
    std::vector<bool> onStack(n, false);
    std::vector<size_t> component;                // the functions of open components
    std::vector<std::pair<size_t, size_t>> walk;  // (function, next call to follow)
    size_t visited = 0;
    for (size_t root = 0; root < n; ++root) {
      if (order[root] != kNone) continue;
      walk.emplace_back(root, 0);
      while (!walk.empty()) {
        auto& [v, next] = walk.back();
        if (next == 0 && order[v] == kNone) {
          order[v] = low[v] = ++visited;
          component.push_back(v);
          onStack[v] = true;
        }
        if (next < calls[v].size()) {
          size_t w = calls[v][next++];
          if (order[w] == kNone) {
            walk.emplace_back(w, 0);
          } else if (onStack[w]) {
            low[v] = std::min(low[v], order[w]);
          }
          continue;
        }
        size_t done = v;
        walk.pop_back();
        if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[done]);
        if (low[done] != order[done]) continue;
        size_t first = component.size();
        while (component[--first] != done) {
        }
        bool cycle = component.size() - first > 1;
        for (size_t k = first; k < component.size(); ++k) {
          onStack[component[k]] = false;
          if (cycle) recursive[component[k]] = true;
        }
        component.resize(first);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (recursive[i])
        add("FUNCTION_RECURSIVE", "", {"function ", *names[i], " calls itself, directly or indirectly"});
    }
  }

  // Checks shared by rule expressions and function bodies.
  void checkNode(const Object& node, const std::string& label, const std::string& rule) {
    std::string_view op = node.str("op");
    if (op == "matches") {
      List args = node.list("args");
      if (args.size() == 2 && args[1].isString()) {
        StatusOr<PatternPtr> p = compilePattern(args[1].asString());
        if (!p.ok()) add("PATTERN_NOT_PORTABLE", rule, {label, ": ", p.status().text()});
      } else {
        add("PATTERN_NOT_PORTABLE", rule, {label, ": the pattern of matches must be a literal"});
      }
    }
    if (op.substr(0, 2) == "x-" && !operators_.has(op)) {
      add("OPERATOR_UNDECLARED", rule, {label, ": custom operator ", op, " is not declared"});
    }
    const Value& fn = node.get("fn");
    if (fn.isString()) {
      std::string_view name = fn.asString();
      Object def = functions_.obj(name);
      if (def.absent()) {
        add("FUNCTION_UNKNOWN", rule, {label, ": unknown function ", name});
      } else {
        size_t want = def.list("params").size();
        if (node.list("args").size() != want) {
          add("FUNCTION_ARITY", rule, {label, ": function ", name, " takes ", std::to_string(want), " argument(s)"});
        }
      }
    }
  }

  void checkField(const Value& field, const std::optional<Value>& base, const EntitySchema* es, std::string_view what,
                  const std::string& entity, const std::string& id) {
    if (!base || !es) return;
    std::string_view pointer = field.asString();
    if (!schemaAt(es->doc, *base, pointerSegments(pointer))) {
      add("PATH_UNKNOWN", id, {what, " ", pointer, " is not in the ", entity, " schema"});
    }
  }

  // Step checkRule: one rule, for each rule in order.
  void checkRule(const Object& rule, const Object& catalogue) {
    std::string id(rule.str("id"));
    Object target = rule.obj("target");
    if (target.has("type") && !types_.has(target.str("type"))) {
      add("TYPE_UNKNOWN", id, {"undeclared type ", target.str("type")});
    }
    std::string entity(target.str("entity"));
    if (target.has("entity") && !entities_.has(entity)) {
      add("ENTITY_UNKNOWN", id, {"unknown entity ", entity});
      return;
    }
    const EntitySchema* es = target.has("entity") ? schemaOf(entity) : nullptr;
    std::optional<Value> entitySchema;
    if (es) entitySchema = es->schema;

    const Value& forEach = rule.get("forEach");
    std::optional<Value> itemSchema;
    if (forEach.isString() && es) {
      std::vector<std::string> segs = pointerSegments(forEach.asString());
      segs.emplace_back("0");
      itemSchema = schemaAt(es->doc, es->schema, segs);
      if (!itemSchema) {
        add("PATH_UNKNOWN", id, {"forEach ", forEach.asString(), " is not in the ", entity, " schema"});
      }
    }

    const std::optional<Value>& base = forEach.isString() ? itemSchema : entitySchema;
    if (target.has("field")) {
      checkField(target.get("field"), base, es, "target", entity, id);
    } else {
      for (const Value& f : target.list("fields")) checkField(f, base, es, "target", entity, id);
    }
    for (const Value& e : rule.list("effects")) {
      checkField(e.asObject().get("field"), entitySchema, es, "effect field", entity, id);
    }
    for (const Value& a : rule.list("assign")) {
      checkField(a.asObject().get("field"), entitySchema, es, "assign field", entity, id);
    }

    bool create = false;
    for (const Value& op : rule.list("operations")) {
      if (op.isString() && op.asString() == "create") create = true;
    }
    bool typed = target.has("type");

    for (const Value& expr : ruleExprs(rule)) {
      if (expressionTooDeep(expr, kDepthLimit)) {
        add("EXPRESSION_TOO_DEEP", id, {"an expression is nested more than ", kDepthText, " deep"});
        continue;
      }
      walkExprs(expr, false, [&](const Object& node, bool inItem) {
        checkNode(node, "rule", id);
        std::optional<VarPath> v = varPath(node);
        if (!v) return;
        if (v->root == "params" && (v->rest.empty() || !params_.has(v->rest[0]))) {
          add("PARAM_UNDECLARED", id, {"unknown param in ", v->text});
        }
        if ((v->root == "data" || v->root == "original") && es && !schemaAt(es->doc, es->schema, v->rest)) {
          add("PATH_UNKNOWN", id, {"path ", v->text, " is not in the ", entity, " schema"});
        }
        if (v->root == "item" && !inItem) {
          if (forEach.isString()) {
            if (itemSchema && !schemaAt(es->doc, *itemSchema, v->rest)) {
              add("PATH_UNKNOWN", id, {"path ", v->text, " is not in the item schema"});
            }
          } else {
            add("SCOPE_INVALID", id, {"item is not in scope here"});
          }
        }
        if (v->root == "original" && create) {
          add("ORIGINAL_ON_CREATE", id, {"original.* is used but the rule applies to create"});
        }
        if (v->root == "arg" || ((v->root == "value" || v->root == "field") && !typed)) {
          add("SCOPE_INVALID", id, {v->text, " is not in scope here"});
        }
      });
    }

    if (rule.str("kind") != "validation") return;
    Object finding = rule.obj("finding");
    std::string code(finding.str("code"));
    std::string key(finding.str("message"));
    if (auto it = codes_.find(code); it != codes_.end()) {
      add("FINDING_CODE_DUPLICATE", id, {"code ", code, " is also used by ", it->second});
    }
    codes_[code] = id;
    const Value& tmpl = catalogue.get(key);
    if (tmpl.isString()) {
      Object args = finding.obj("args");
      for (const PlaceholderMatch& m : placeholderMatches(tmpl.asString())) {
        if (!args.has(m.name)) {
          add("MESSAGE_ARG_MISSING", id, {"placeholders without args in ", key});
          break;
        }
      }
    } else {
      add("MESSAGE_MISSING", id, {"message ", key, " missing for ", defaultLocale_});
    }
  }

  const Loading& loading_;
  Object functions_, operators_, types_, entities_, params_, messages_;
  std::string_view defaultLocale_;  // a view into the resolved ruleset, which outlives the checker
  List rules_;
  std::map<std::string, EntitySchema, std::less<>> schemas_;
  std::map<std::string, std::string> codes_;
  ProblemList problems_;
};

}  // namespace

StatusOr<std::vector<Problem>> staticProblems(const Loading& loading, const Object& resolved) {
  return Checker(loading, resolved).run();
}

}  // namespace quorvane
