// The reached part is found in two passes over the source and built in a
// third: the member paths to reached schemas are gathered in a tree (a node
// either takes its whole value, built by the source, or only some members of
// it), each reached schema is looked through once for the references it
// holds (containers already looked through are remembered by identity, so a
// schema reached by many paths costs once), and the part is then put
// together along the tree. Nothing but the part is built or copied.
#include "derive/reach.h"

#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "derive/mapping.h"
#include "derive/repr.h"
#include "derive/source.h"
#include "quorvane/base/text.h"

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
    out.push_back(quorvane::unescapePointerSegment(text.substr(0, cut)));
    if (cut == std::string_view::npos) return out;
    text.remove_prefix(cut + 1);
  }
}

// A member path in the document: whole (the value and all it holds, built
// once reached) or only the members below it that lead to something
// reached.
struct Node {
  bool whole = false;
  Value value;
  std::map<std::string, Node, std::less<>> members;
};

class Reach {
 public:
  Reach(Source& source, bool jsonSchema) : source_(source), jsonSchema_(jsonSchema) {}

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

  StatusOr<Object> build() {
    if (wholeDocument_) {
      StatusOr<Value> all = whole(source_.value(source_.root()));
      if (!all.ok()) return all.status();
      return all->asObject();
    }
    StatusOr<Value> part = copy(source_.root(), tree_);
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
    Source::Ref at = source_.root();
    for (const std::string& seg : path) {
      if (node->whole) return;
      std::optional<Source::Ref> next = source_.member(at, seg);
      if (!next) return;
      at = *next;
      node = &node->members[seg];
    }
    if (node->whole) return;
    node->whole = true;
    node->members.clear();
    node->value = source_.value(at);
    // Kept to the end: a value built anew from the source and dropped (a
    // whole member taken again with its parent) could leave its buffers to
    // a later one, which the identities seen would then hide.
    built_.push_back(node->value);
    scan(node->value);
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

  // A value taken whole: as it is when the source built it for this part
  // alone, else doubleSafeCopy's copy of the caller's own.
  StatusOr<Value> whole(const Value& v) const {
    if (source_.ownsValues()) return v;
    return doubleSafeCopy(v);
  }

  StatusOr<Value> copy(Source::Ref at, const Node& node) const {
    if (node.whole) return whole(node.value);
    std::vector<Member> members;
    for (Source::Member& m : source_.members(at)) {
      auto it = node.members.find(m.key);
      if (it == node.members.end()) continue;
      StatusOr<Value> c = copy(m.value, it->second);
      if (!c.ok()) return c.status();
      members.push_back(Member{std::move(m.key), std::move(c).value()});
    }
    return Value(Object::FromMembers(std::move(members)));
  }

  Source& source_;
  const bool jsonSchema_;
  Node tree_;
  std::vector<Path> pending_;
  std::unordered_set<const void*> seen_;
  std::vector<Value> built_;
  bool wholeDocument_ = false;
};

}  // namespace

StatusOr<Object> reachedDocument(Source& source, std::string_view entityPointer, bool jsonSchema) {
  Reach reach(source, jsonSchema);
  reach.reference("#" + std::string(entityPointer));
  reach.run();
  return reach.build();
}

StatusOr<Object> reachedDocument(const Object& root, std::string_view entityPointer, bool jsonSchema) {
  TreeSource source{Value(root)};
  return reachedDocument(source, entityPointer, jsonSchema);
}

}  // namespace quor::derive
