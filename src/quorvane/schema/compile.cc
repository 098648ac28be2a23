// Compiling a schema value into nodes.
//
// Schema objects are compiled once each, keyed by the identity of their JSON
// object, so a definition that many references name (or that refers to
// itself, as the expression schema does) becomes one node and reference
// cycles end. A node is registered before its keywords are read for the same
// reason.
#include <deque>
#include <string>
#include <unordered_map>

#include "quorvane/base/text.h"
#include "quorvane/json/json.h"
#include "quorvane/schema/node.h"
#include "quorvane/schema/store.h"
#include "quorvane/schema/validator.h"
#include "quorvane/values/values.h"

namespace quorvane {

namespace schema_detail {

// Turns a JSON schema value into a graph of Node pointers that the validator walks.
// CompiledSchema::compile puts the schema and its root into a Store and hands the top value to a
// Compiler. There node picks a shared node or makes a new one, and fill decodes the keywords,
// calling node again for each subschema. Nodes point to each other by raw pointer, so they are
// usable only as long as the Store that owns them. A bad pattern does not stop the recursion, so
// status must be read after the top call to node returns.
uint8_t typeBit(std::string_view name) {
  if (name == "null") return kTypeNull;
  if (name == "boolean") return kTypeBoolean;
  if (name == "string") return kTypeString;
  if (name == "number") return kTypeNumber;
  if (name == "integer") return kTypeInteger;
  if (name == "array") return kTypeArray;
  if (name == "object") return kTypeObject;
  return 0;
}

const Value* deref(const Value& root, std::string_view ref) {
  size_t start = 0;
  while (start < ref.size() && (ref[start] == '#' || ref[start] == '/')) ++start;
  std::string_view rest = ref.substr(start);
  const Value* cur = &root;
  // With "#/$defs/a~1b" the loop looks up "$defs" and then "a/b". The last segment has no slash
  // after it, so its length is npos and it takes the remaining text.
  for (size_t pos = 0;;) {
    size_t slash = rest.find('/', pos);
    size_t len = slash == std::string_view::npos ? std::string_view::npos : slash - pos;
    std::string_view seg = rest.substr(pos, len);
    if (!cur->isObject()) return nullptr;
    cur = cur->asObject().find(unescapePointerSegment(seg));
    if (cur == nullptr) return nullptr;
    if (slash == std::string_view::npos) return cur;
    pos = slash + 1;
  }
}

namespace {

class Compiler {
 public:
  Compiler(Store& store, const Value& root) : store_(store), root_(root) {}

  // In a cycle the result may be a node that fill is still working on, so callers here store the
  // pointer and do not read the keywords behind it.
  const Node* node(const Value& s) {
    if (s.isBool() && !s.asBool()) return &store_.refuseAll;
    if (!s.isObject()) return &store_.allowAll;
    Object o = s.asObject();
    if (o.Len() == 0) return &store_.allowAll;
    auto [it, fresh] = seen_.try_emplace(s.identity(), nullptr);
    if (!fresh) return it->second;
    // Growing a deque at its end leaves references to its elements valid, so n survives the nodes
    // that the recursion adds.
    Node& n = store_.nodes.emplace_back();
    n.form = Node::Form::Object;
    // This must come before fill: nested calls insert into seen_, and a rehash would invalidate
    // the iterator.
    it->second = &n;
    fill(n, o);
    return &n;
  }

  const Status& status() const { return status_; }

 private:
  PatternPtr pattern(std::string_view text) {
    StatusOr<PatternPtr> p = compilePattern(text);
    if (!p.ok()) {
      // Only the first failure is kept; later ones do not overwrite it.
      if (status_.ok()) status_ = p.status();
      return nullptr;
    }
    return *p;
  }

  void fill(Node& n, const Object& o) {
    if (const Value* r = o.find("$ref"); r && r->isString() && !r->asString().empty()) {
      // The reference does not replace its neighbours: the keywords below are still read, and both
      // apply.
      if (const Value* target = deref(root_, r->asString())) n.ref = node(*target);
    }
    if (const Value* t = o.find("type")) {
      n.hasType = true;
      n.typeShow = show(*t);
      if (t->isString()) {
        n.typeMask = typeBit(t->asString());
      } else if (t->isList()) {
        // Bits accumulate, so ["string", "null"] gives 4 | 1 = 5. A mask left at 0 matches no
        // value.
        for (const Value& name : t->asList()) n.typeMask |= typeBit(name.asString());
      }
    }
    if (const Value* e = o.find("enum"); e && e->isList()) {
      n.hasEnum = true;
      n.enumList = e->asList();
      n.enumShow = show(*e);
      // An empty list keeps this true with an empty set, so every value is refused. One non-string
      // entry switches the walker to comparing with enumList entry by entry.
      n.enumAllStrings = true;
      for (const Value& x : n.enumList) {
        if (!x.isString()) {
          n.enumAllStrings = false;
          n.enumStrings.clear();
          break;
        }
        n.enumStrings.emplace(x.asString());
      }
    }
    if (const Value* c = o.find("const")) {
      n.hasConst = true;
      n.constValue = *c;
      n.constShow = show(*c);
    }

    if (const Value* v = o.find("items")) n.items = node(*v);
    if (const Value* v = o.find("minItems")) n.minItems = dec(*v);
    if (const Value* v = o.find("maxItems")) n.maxItems = dec(*v);
    if (const Value* v = o.find("uniqueItems")) n.uniqueItems = v->isBool() && v->asBool();
    // The optionals count by presence, not by value, so a minItems of 0 still sets the flag. The
    // walker skips its list checks when the flag is false.
    n.listKeywords = n.items || n.minItems || n.maxItems || n.uniqueItems;

    if (const Value* v = o.find("minimum")) {
      n.hasMinimum = true;
      n.minimum = dec(*v);
      n.minimumShow = show(*v);
    }

    if (const Value* v = o.find("required"); v && v->isList()) {
      n.hasRequired = true;
      for (const Value& name : v->asList()) n.required.emplace_back(name.asString());
    }
    if (const Value* v = o.find("properties"); v && v->isObject()) {
      n.hasProperties = true;
      for (const Member& m : v->asObject()) n.properties.emplace(m.key, node(m.value));
    }
    if (const Value* v = o.find("patternProperties"); v && v->isObject()) {
      for (const Member& m : v->asObject()) {
        PatternPtr p = pattern(m.key);
        const Node* sub = node(m.value);
        // The walker dereferences each stored pattern, so an entry whose pattern failed to compile
        // is left out.
        if (p) n.patternProperties.emplace_back(std::move(p), sub);
      }
    }
    if (const Value* v = o.find("additionalProperties")) {
      n.additional = node(*v);
      // Kept besides the pointer so that the walker can name all the extra members in one message
      // instead of refusing each separately.
      n.additionalFalse = v->isBool() && !v->asBool();
    }
    if (const Value* v = o.find("propertyNames")) n.propertyNames = node(*v);
    if (const Value* v = o.find("minProperties")) n.minProperties = dec(*v);
    n.objectKeywords = n.hasRequired || n.hasProperties || !n.patternProperties.empty() || n.additional ||
                       n.propertyNames || n.minProperties;

    if (const Value* v = o.find("minLength")) n.minLength = dec(*v);
    if (const Value* v = o.find("pattern"); v && v->isString()) {
      n.pattern = pattern(v->asString());
      n.patternShow = show(*v);
    }
    n.stringKeywords = n.minLength || n.pattern;

    if (const Value* v = o.find("anyOf"); v && v->isList()) {
      // The flag separates an empty list, which no value satisfies, from an absent keyword. An
      // empty allOf needs none, since it refuses nothing.
      n.hasAnyOf = true;
      for (const Value& s : v->asList()) n.anyOf.push_back(node(s));
    }
    if (const Value* v = o.find("allOf"); v && v->isList()) {
      for (const Value& s : v->asList()) n.allOf.push_back(node(s));
    }
    if (const Value* v = o.find("not")) {
      n.notSchema = node(*v);
      n.notShow = show(*v);
    }
    if (const Value* v = o.find("if")) n.ifSchema = node(*v);
    if (const Value* v = o.find("then")) n.thenSchema = node(*v);
  }

  Store& store_;
  const Value& root_;
  std::unordered_map<const void*, const Node*> seen_;
  Status status_;
};

}  // namespace
}  // namespace schema_detail

CompiledSchema::CompiledSchema() : store_(std::make_unique<schema_detail::Store>()) {}
CompiledSchema::~CompiledSchema() = default;

StatusOr<std::shared_ptr<const CompiledSchema>> CompiledSchema::compile(const Value& schema, const Value& root) {
  std::shared_ptr<CompiledSchema> out(new CompiledSchema());
  out->store_->schema = schema;
  out->store_->root = root;
  out->store_->allowAll.form = schema_detail::Node::Form::AllowAll;
  out->store_->refuseAll.form = schema_detail::Node::Form::RefuseAll;
  // The Compiler holds root by reference, so it gets the Store's own member.
  schema_detail::Compiler compiler(*out->store_, out->store_->root);
  out->top_ = compiler.node(out->store_->schema);
  if (!compiler.status().ok()) return compiler.status();
  return std::shared_ptr<const CompiledSchema>(std::move(out));
}

}  // namespace quorvane
