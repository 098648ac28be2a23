// The source document of a derivation as the derivation looks into it:
// from the root through object members to the values it needs, which are
// built only when they are asked for.
//
// Two forms stand behind the one interface. TreeSource looks into a value
// already decoded (a YAML source, or a caller's document). JsonTextSource
// keeps the bytes of a JSON source instead of its value tree, which takes
// about 2.6 bytes per byte of indented JSON: it finds members by walking the
// text (stepping over the values it does not enter, and remembering every
// object it walked), and it reads a value from its bytes only when asked
// for it, so a derivation that reaches one schema of a large document holds
// the bytes and that schema, not the document's whole tree.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::derive {

class Source {
 public:
  // A value of the document, as the source names it.
  using Ref = size_t;
  struct Member {
    std::string key;
    Ref value;
  };

  virtual ~Source() = default;

  // The error doubleSafeCopy would give for the whole document, or Ok.
  virtual quorvane::Status check() = 0;
  virtual Ref root() = 0;
  virtual bool isObject(Ref at) = 0;
  // The member named key of the object at at; none when at is no object or
  // has no such member.
  virtual std::optional<Ref> member(Ref at, std::string_view key) = 0;
  // The members of the object at at in document order; none when at is no
  // object (a path through a list ends there, and the part holds it as {}).
  virtual std::vector<Member> members(Ref at) = 0;
  // The value at at, built.
  virtual quorvane::Value value(Ref at) = 0;
  // Whether value() gives a tree of its own, shared with nothing else and
  // already in the form doubleSafeCopy gives (else it may be the caller's own).
  virtual bool ownsValues() const = 0;
};

// A document already decoded.
class TreeSource final : public Source {
 public:
  explicit TreeSource(quorvane::Value root) : refs_{std::move(root)} {}

  quorvane::Status check() override;
  Ref root() override { return 0; }
  bool isObject(Ref at) override { return refs_[at].isObject(); }
  std::optional<Ref> member(Ref at, std::string_view key) override;
  std::vector<Member> members(Ref at) override;
  quorvane::Value value(Ref at) override { return refs_[at]; }
  bool ownsValues() const override { return false; }

 private:
  // The ref of the member named key of the object at at, whose value is v:
  // one ref per member, however often it is asked for, so that a document
  // derived from many times holds a ref per member it reached, not one per
  // lookup.
  Ref child(Ref at, const std::string& key, const quorvane::Value& v);
  std::vector<quorvane::Value> refs_;
  std::unordered_map<Ref, std::unordered_map<std::string, Ref>> children_;
  // The root never changes: a document derived from several times is
  // checked once.
  std::optional<quorvane::Status> checked_;
};

// A JSON text that the reader's validating mode accepts
// (quorvane::ValidateJSON: it reads, and every number in it is within the
// range of a double, as doubleSafeCopy needs). A text it refuses may still read
// (a refused number can be the value of a repeated key, which the later
// value replaces): a caller then reads it as a whole to learn its fate and
// its error. A Ref is the offset of a value's first byte.
class JsonTextSource final : public Source {
 public:
  // Where large lists and objects end: the offset past the last byte by the
  // offset of the first (the type of quorvane::Spans).
  using Spans = std::unordered_map<size_t, size_t>;

  // The source of a text that the validating mode accepts, the text moved
  // in; null (the text left as it was) for any other.
  static std::unique_ptr<JsonTextSource> Read(std::string& text);

  quorvane::Status check() override { return quorvane::Status::Ok(); }
  Ref root() override { return root_; }
  bool isObject(Ref at) override { return text_[at] == '{'; }
  std::optional<Ref> member(Ref at, std::string_view key) override;
  std::vector<Member> members(Ref at) override;
  quorvane::Value value(Ref at) override;
  bool ownsValues() const override { return true; }

 private:
  // The members of an object walked once: each key in its first place with
  // the offset of its last value, as the reader keeps a repeated key.
  struct Index {
    std::vector<Member> members;
    std::map<std::string, size_t, std::less<>> byKey;  // key -> position in members
  };
  JsonTextSource(std::string text, Spans spans);
  const Index& index(Ref at);
  // Past the last byte of the value at at.
  const char* end(Ref at) const;

  std::string text_;
  Spans spans_;
  Ref root_ = 0;
  std::unordered_map<Ref, Index> indexes_;
};

}  // namespace quor::derive
