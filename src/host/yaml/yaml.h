// The YAML node tree, built from libyaml's event stream one document at a
// time.
//
// A document is a flat arena of nodes: document, mapping, sequence, scalar
// and alias nodes, each with its 1-based line, its explicit tag (if any), its
// anchor (if any) and, for scalars, the text and the style in which it was
// written. Children are linked by index, so neither building nor destroying a
// tree recurses, whatever the input.
//
// Limits that keep hostile input harmless, each a parse error:
// - collections nested deeper than kMaxNesting levels;
// - an alias whose anchor is unknown in its document;
// - an alias that names a node still open around it (an anchor used inside
//   itself): anchors are known from the start of their node, so such an alias
//   would make the tree a cycle.
// Aliases are not expanded here; a reader that expands them must bound the
// work (see document.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"

namespace quor::host {

enum class YamlKind : uint8_t { Document, Mapping, Sequence, Scalar, Alias };
enum class ScalarStyle : uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = UINT32_MAX;

struct YamlNode {
  YamlKind kind = YamlKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;  // scalars only
  bool flow = false;                       // collections written in flow style
  bool hasTag = false;                     // an explicit tag was written
  int line = 0;                            // 1-based
  uint32_t childCount = 0;
  NodeId firstChild = kNoNode;
  NodeId nextSibling = kNoNode;
  NodeId lastChild = kNoNode;
  NodeId target = kNoNode;  // alias nodes: the anchored node
  // Texts, as spans of the document's text pool.
  uint32_t textAt = 0, textLen = 0;      // scalar text; alias: the anchor name
  uint32_t tagAt = 0, tagLen = 0;        // the tag as resolved ("tag:yaml.org,2002:str")
  uint32_t anchorAt = 0, anchorLen = 0;  // the anchor name, or empty
};

// One document of a stream. Node 0 is the document node.
class YamlDocument {
 public:
  NodeId root() const { return 0; }
  size_t size() const { return nodes_.size(); }
  const YamlNode& node(NodeId id) const { return nodes_[id]; }
  // The line of the document's start (its "---" marker or its first token).
  int line() const { return nodes_.empty() ? 0 : nodes_[0].line; }

  std::string_view text(NodeId id) const { return span(nodes_[id].textAt, nodes_[id].textLen); }
  std::string_view tag(NodeId id) const { return span(nodes_[id].tagAt, nodes_[id].tagLen); }
  std::string_view anchor(NodeId id) const { return span(nodes_[id].anchorAt, nodes_[id].anchorLen); }
  bool hasAnchor(NodeId id) const { return nodes_[id].anchorLen != 0; }
  // Whether any node is an alias.
  bool hasAliases() const { return aliases_ != 0; }

  // The children in order (for a mapping: key, value, key, value, ...).
  std::vector<NodeId> children(NodeId id) const;

  // Empties the tree, keeping its room unless that is beyond bytes.
  void clear(size_t keepBytes);
  // Gives back the room past the nodes and texts the tree holds when that
  // room is beyond bytes (a tree that clear lets go), so that what is made
  // from a large tree is made beside its nodes alone.
  void fit(size_t keepBytes);

  // The same nodes in the same order with the same fields and texts (what
  // the subset reader must give wherever it reads a stream).
  bool sameTree(const YamlDocument& other) const;

 private:
  friend class YamlStream;
  friend class YamlSubsetBuilder;
  std::string_view span(uint32_t at, uint32_t len) const { return std::string_view(pool_).substr(at, len); }
  // A new node, the last child of parent (kNoNode for the document node).
  NodeId append(NodeId parent, YamlKind kind, int line);
  // Stores a text in the pool; false when the pool would outgrow its offsets.
  bool store(std::string_view t, uint32_t& at, uint32_t& len);
  std::vector<YamlNode> nodes_;
  std::string pool_;
  size_t aliases_ = 0;
};

// The work a reader may do converting one document with its aliases
// expanded: every node converted costs one unit plus one per 64 bytes of its
// text, and the budget is the tree's own cost times three plus a base, so a
// document read without aliases never comes near it, while a few bytes of
// aliases that name an exponential number of nodes soon spend it.
class AliasBudget {
 public:
  explicit AliasBudget(const YamlDocument& doc);
  // Spends the cost of converting the node (once more); false when the
  // budget cannot pay it, which readers report as excessive aliasing.
  bool spend(NodeId id);

 private:
  size_t cost(NodeId id) const;
  const YamlDocument& doc_;
  // A tree without aliases converts each node once, far within the budget:
  // nothing is counted then.
  bool unbounded_ = false;
  size_t left_ = 0;
};

// The documents of one YAML stream, in order. The input must outlive the
// stream. After an error the stream is done.
//
// A stream written wholly in the common subset of subset.h is read by that
// reader, in one step and with the same tree; any other goes to libyaml.
// Tests compare the two by asking for libyaml alone.
class YamlStream {
 public:
  enum class Reader { kSubsetFirst, kLibyamlOnly };
  explicit YamlStream(std::string_view bytes, Reader reader = Reader::kSubsetFirst);
  ~YamlStream();
  YamlStream(const YamlStream&) = delete;
  YamlStream& operator=(const YamlStream&) = delete;

  // The next document; nullopt at the end of the stream. Parse errors read
  // "yaml: line N: <what is wrong>".
  quorvane::StatusOr<std::optional<YamlDocument>> next();
  // The same into doc, whose room is kept for the new tree (a reader of many
  // files reuses one); false at the end of the stream.
  quorvane::StatusOr<bool> next(YamlDocument& doc);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quor::host
