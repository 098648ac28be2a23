// The reached part is found in two passes over the original document and
// built in a third: the member paths to reached schemas are gathered in a
// tree (a node either takes its whole value or only some members of it),
// each reached schema is looked through once for the references it holds
// (containers already looked through are remembered by identity, so a
// schema reached by many paths costs once), and the part is then copied
// out of the document along the tree. Nothing but the part is copied.
#include "derive/reach.h"

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "derive/mapping.h"
#include "derive/repr.h"

namespace quor::derive {

using quorvane::List;
using quorvane::Member;
using quorvane::Object;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

using Path = std::vector<std::string>;

// The segments of text split at every "/", each unescaped.
Path segments(std::string_view text) {
  Path out;
  for (;;) {
    size_t cut = text.find('/');
    out.push_back(unescape(text.substr(0, cut)));
    if (cut == std::string_view::npos) return out;
    text.remove_prefix(cut + 1);
  }
}

// A member path in the document: whole (the value and all it holds) or
// only the members below it that lead to something reached.
struct Node {
  bool whole = false;
  std::map<std::string, Node, std::less<>> members;
};

class Reach {
 public:
  Reach(const Object& root, bool jsonSchema) : root_(root), jsonSchema_(jsonSchema) {}

  // Takes the reference text: as the walk follows it and as the engine's
  // load check does.
  void reference(std::string_view ref) {
    if (ref.empty() || ref.front() != '#') return;
    if (ref == "#" && jsonSchema_) wholeDocument_ = true;
    std::optional<Path> walked;
    if (ref.starts_with("#/")) walked = segments(ref.substr(2));
    std::string_view engine = ref;
    while (!engine.empty() && (engine.front() == '#' || engine.front() == '/')) engine.remove_prefix(1);
    Path loaded = segments(engine);
    if (walked) pending_.push_back(std::move(*walked));
    if (!walked || loaded != pending_.back()) pending_.push_back(std::move(loaded));
  }

  // Follows every pending path, and the references of what each reaches.
  void run() {
    while (!pending_.empty() && !wholeDocument_) {
      Path path = std::move(pending_.back());
      pending_.pop_back();
      follow(path);
    }
  }

  StatusOr<Object> build() const {
    if (wholeDocument_) {
      StatusOr<Value> all = normalize(Value(root_));
      if (!all.ok()) return all.status();
      return all->asObject();
    }
    StatusOr<Value> part = copy(Value(root_), tree_);
    if (!part.ok()) return part.status();
    return part->asObject();
  }

 private:
  // Marks the value at path whole, unless something on the way already is,
  // and looks through it for references. A path that does not resolve (a
  // member missing, or a value on the way that is no object) adds nothing:
  // it fails in the part as it fails in the document.
  void follow(const Path& path) {
    Node* node = &tree_;
    Value at = Value(root_);
    for (const std::string& seg : path) {
      if (node->whole) return;
      if (!at.isObject()) return;
      const Value* next = at.asObject().find(seg);
      if (!next) return;
      Value hold = *next;
      at = std::move(hold);
      node = &node->members[seg];
    }
    if (node->whole) return;
    node->whole = true;
    node->members.clear();
    scan(at);
  }

  void scan(const Value& v) {
    if (v.isObject()) {
      Object o = v.asObject();
      if (!seen_.insert(&o.members()).second) return;  // one buffer per object
      for (const Member& m : o) {
        if (m.key == "$ref" && m.value.isString()) reference(m.value.asString());
        scan(m.value);
      }
    } else if (v.isList()) {
      List l = v.asList();
      if (!seen_.insert(&l.items()).second) return;
      for (const Value& item : l) scan(item);
    }
  }

  static StatusOr<Value> copy(const Value& v, const Node& node) {
    if (node.whole) return normalize(v);
    std::vector<Member> members;
    for (const Member& m : v.asObject()) {
      auto it = node.members.find(m.key);
      if (it == node.members.end()) continue;
      StatusOr<Value> c = copy(m.value, it->second);
      if (!c.ok()) return c.status();
      members.push_back(Member{m.key, std::move(c).value()});
    }
    return Value(Object::FromMembers(std::move(members)));
  }

  const Object& root_;
  const bool jsonSchema_;
  Node tree_;
  std::vector<Path> pending_;
  std::unordered_set<const void*> seen_;
  bool wholeDocument_ = false;
};

}  // namespace

StatusOr<Object> reachedDocument(const Object& root, std::string_view entityPointer, bool jsonSchema) {
  Reach reach(root, jsonSchema);
  reach.reference("#" + std::string(entityPointer));
  reach.run();
  return reach.build();
}

}  // namespace quor::derive
