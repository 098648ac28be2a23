// The tree is built from libyaml's events rather than its document API: the
// document API loads every document of a stream before we can look at the
// first, reports no scalar style or explicit tag as written, and has no limit
// on nesting. Building from events keeps one document at a time, an explicit
// stack instead of recursion and the checks we need at the node where the
// input goes wrong.
#include "host/yaml/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "host/yaml/subset.h"
#include "quorvane/json/json.h"

namespace quor::host {

using quorvane::Status;
using quorvane::StatusOr;

// Turns a byte stream into node trees, one for each call of YamlStream::next, and meters the work
// of expanding their aliases. With kSubsetFirst, the first call offers the whole stream to
// readYamlSubset; if that declines, libyaml's events drive a loop that appends nodes under the
// innermost open one and copies their texts into the document's pool. The parser lives in Impl, so
// a later call resumes at the next document, while anchors and the stack last for one call. Once
// an error, the stream's end or a subset read sets done, later calls return false.
std::vector<NodeId> YamlDocument::children(NodeId id) const {
  std::vector<NodeId> out;
  out.reserve(nodes_[id].childCount);
  for (NodeId c = nodes_[id].firstChild; c != kNoNode; c = nodes_[c].nextSibling) out.push_back(c);
  return out;
}

// The new id is the node's index in the arena. Keeping lastChild in the parent lets a child be
// linked without walking its siblings.
NodeId YamlDocument::append(NodeId parent, YamlKind kind, int line) {
  NodeId id = static_cast<NodeId>(nodes_.size());
  YamlNode& n = nodes_.emplace_back();
  n.kind = kind;
  n.line = line;
  if (kind == YamlKind::Alias) ++aliases_;
  if (parent != kNoNode) {
    // The parent is looked up only after emplace_back, which may move the nodes and leave an
    // earlier reference dangling.
    YamlNode& p = nodes_[parent];
    if (p.lastChild == kNoNode) p.firstChild = id;
    else nodes_[p.lastChild].nextSibling = id;
    p.lastChild = id;
    ++p.childCount;
  }
  return id;
}

bool YamlDocument::store(std::string_view t, uint32_t& at, uint32_t& len) {
  // Keeps every offset and length within 32 bits. With 2 bytes in the pool, storing "cde" gives at
  // 2 and len 3; on refusal the pool, at and len stay as they were.
  if (pool_.size() + t.size() >= UINT32_MAX) return false;
  at = static_cast<uint32_t>(pool_.size());
  len = static_cast<uint32_t>(t.size());
  pool_.append(t);
  return true;
}

struct YamlStream::Impl {
  yaml_parser_t parser;
  std::string_view input;
  bool done = false;
  bool subsetFirst = true;
  bool started = false;  // the parser is set up (not for a stream the subset reads)

  explicit Impl(std::string_view in) : input(in) {}
  ~Impl() {
    // A stream read by the subset never initializes the parser, so there is nothing to delete
    // then.
    if (started) yaml_parser_delete(&parser);
  }
  void start() {
    if (started) return;
    yaml_parser_initialize(&parser);
    // libyaml keeps a pointer to these bytes instead of copying them, so they must stay in place
    // until the last parse.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    started = true;
  }

  Status parseError() {
    done = true;
    const char* problem = parser.problem;
    std::string what = problem ? problem : "unknown problem parsing YAML content";
    size_t line;
    if (parser.error == YAML_READER_ERROR) {
      // Reader errors carry a byte offset instead of a mark.
      line = 1;
      // The offset is clamped so that the count stays inside the input. For "a\nb" followed by a
      // bad byte at offset 3, one newline precedes it and the line is 2.
      size_t end = std::min(parser.problem_offset, input.size());
      for (size_t i = 0; i < end; ++i)
        if (input[i] == '\n') ++line;
    } else if (parser.error == YAML_MEMORY_ERROR) {
      return Status::Plain("yaml: out of memory");
    } else {
      // libyaml's marks count lines from 0, messages from 1.
      line = parser.problem_mark.line + 1;
    }
    return Status::Plain("yaml: line " + std::to_string(line) + ": " + what);
  }
};

namespace {

// Owns one parsed event.
struct Event {
  yaml_event_t e;
  // Set only after a successful parse, so the destructor never deletes an event that was not
  // filled.
  bool filled = false;
  ~Event() {
    if (filled) yaml_event_delete(&e);
  }
};

// Reads up to the terminating NUL, which suits anchors and tags; a null pointer gives an empty
// view.
std::string_view chars(const yaml_char_t* p) {
  return p ? std::string_view(reinterpret_cast<const char*>(p)) : std::string_view();
}

Status treeError(int line, std::string what) {
  return Status::Plain("yaml: line " + std::to_string(line) + ": " + what);
}

ScalarStyle styleOf(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
  }
}

}  // namespace

YamlStream::YamlStream(std::string_view bytes, Reader reader) : impl_(std::make_unique<Impl>(bytes)) {
  impl_->subsetFirst = reader == Reader::kSubsetFirst;
}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
YamlStream::~YamlStream() = default;

void YamlDocument::clear(size_t keepBytes) {
  if (nodes_.capacity() * sizeof(YamlNode) + pool_.capacity() > keepBytes) {
    nodes_ = {};
    pool_ = {};
  }
  nodes_.clear();
  pool_.clear();
  // The count must go with the nodes, or hasAliases would answer for the previous tree.
  aliases_ = 0;
}

// Shrinking may move both buffers, so node references and text views taken earlier must not be
// used afterwards.
void YamlDocument::fit(size_t keepBytes) {
  if (nodes_.capacity() * sizeof(YamlNode) + pool_.capacity() <= keepBytes) return;
  nodes_.shrink_to_fit();
  pool_.shrink_to_fit();
}

bool YamlDocument::sameTree(const YamlDocument& o) const {
  if (nodes_.size() != o.nodes_.size()) return false;
  for (NodeId id = 0; id < nodes_.size(); ++id) {
    const YamlNode &a = nodes_[id], &b = o.nodes_[id];
    // Texts are compared by content, not by pool offset, so two readers may store them in a
    // different order and still agree.
    if (a.kind != b.kind || a.style != b.style || a.flow != b.flow || a.hasTag != b.hasTag || a.line != b.line ||
        a.childCount != b.childCount || a.firstChild != b.firstChild || a.nextSibling != b.nextSibling ||
        a.lastChild != b.lastChild || a.target != b.target || text(id) != o.text(id) || tag(id) != o.tag(id) ||
        anchor(id) != o.anchor(id))
      return false;
  }
  return true;
}

StatusOr<std::optional<YamlDocument>> YamlStream::next() {
  YamlDocument doc;
  StatusOr<bool> got = next(doc);
  if (!got.ok()) return got.status();
  if (!*got) return std::optional<YamlDocument>();
  return std::optional<YamlDocument>(std::move(doc));
}

// On an error doc may hold the part of the tree built so far, so callers must use it only when the
// result is true.
StatusOr<bool> YamlStream::next(YamlDocument& doc) {
  Impl& s = *impl_;
  // No capacity exceeds SIZE_MAX, so the caller's buffers are kept for reuse.
  doc.clear(SIZE_MAX);
  if (s.done) return false;

  if (s.subsetFirst) {
    // Only before the first document: the subset reads a whole stream.
    s.subsetFirst = false;
    if (readYamlSubset(s.input, doc)) {
      s.done = true;
      return true;
    }
    // A declined read may leave nodes behind. Ids must start again at 0 to match the open vector
    // below, which starts empty.
    doc.clear(SIZE_MAX);
  }
  s.start();
  bool inDocument = false;
  std::vector<NodeId> stack;  // open nodes, the document first
  std::vector<uint8_t> open;  // per node: still open
  std::unordered_map<std::string, NodeId> anchors;

  auto store = [&doc](std::string_view t, uint32_t& at, uint32_t& len) { return doc.store(t, at, len); };
  // Adds a node below the innermost open node.
  auto add = [&](YamlKind kind, const yaml_mark_t& mark) -> NodeId {
    // One entry for each node appended, so that a node id also indexes open.
    open.push_back(0);
    return doc.append(stack.empty() ? kNoNode : stack.back(), kind, static_cast<int>(mark.line + 1));
  };
  auto tooLarge = [&](int line) {
    s.done = true;
    return treeError(line, "the document is too large");
  };
  // Anchor and tag of a node; an anchor is known from the node's start on.
  auto decorate = [&](NodeId id, const yaml_char_t* anchor, const yaml_char_t* tag) {
    // This reference stays valid through the stores below, which grow the pool and not the nodes.
    YamlNode& n = doc.nodes_[id];
    if (tag) {
      n.hasTag = true;
      if (!store(chars(tag), n.tagAt, n.tagLen)) return false;
    }
    if (anchor && *anchor) {
      if (!store(chars(anchor), n.anchorAt, n.anchorLen)) return false;
      // A repeated anchor name replaces the earlier entry, so an alias means the latest node given
      // that name before it.
      anchors[std::string(chars(anchor))] = id;
    }
    return true;
  };

  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&s.parser, &ev.e)) return s.parseError();
    ev.filled = true;
    const yaml_event_t& e = ev.e;
    int line = static_cast<int>(e.start_mark.line + 1);
    // An event adds at most one node, so checking here once keeps every id below kNoNode.
    if (doc.nodes_.size() >= kNoNode - 1) return tooLarge(line);

    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT: break;
      case YAML_STREAM_END_EVENT: s.done = true; return false;
      case YAML_DOCUMENT_START_EVENT:
        inDocument = true;
        stack.push_back(add(YamlKind::Document, e.start_mark));
        open[0] = 1;
        break;
      case YAML_DOCUMENT_END_EVENT:
        if (inDocument) return true;
        break;
      case YAML_SCALAR_EVENT: {
        NodeId id = add(YamlKind::Scalar, e.start_mark);
        YamlNode& n = doc.nodes_[id];
        n.style = styleOf(e.data.scalar.style);
        // Uses the event's length because a double-quoted scalar can contain a NUL, where chars
        // would stop.
        std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        if (!store(text, n.textAt, n.textLen)) return tooLarge(line);
        if (!decorate(id, e.data.scalar.anchor, e.data.scalar.tag)) return tooLarge(line);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // The stack holds the document node and the open collections.
        if (static_cast<int>(stack.size()) > quorvane::kMaxNesting) {
          s.done = true;
          return treeError(line, "exceeded max depth of " + std::to_string(quorvane::kMaxNesting));
        }
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        NodeId id = add(seq ? YamlKind::Sequence : YamlKind::Mapping, e.start_mark);
        doc.nodes_[id].flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                                  : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        bool ok = seq ? decorate(id, e.data.sequence_start.anchor, e.data.sequence_start.tag)
                      : decorate(id, e.data.mapping_start.anchor, e.data.mapping_start.tag);
        if (!ok) return tooLarge(line);
        open[id] = 1;
        stack.push_back(id);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (stack.size() > 1) {
          open[stack.back()] = 0;
          stack.pop_back();
        }
        break;
      case YAML_ALIAS_EVENT: {
        std::string name(chars(e.data.alias.anchor));
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          s.done = true;
          return treeError(line, "unknown anchor '" + name + "' referenced");
        }
        // For "&a [*a]" the sequence is registered under a and still open when the alias arrives,
        // so it is refused; after the closing bracket the same alias would be accepted.
        if (open[it->second]) {
          s.done = true;
          return treeError(line, "anchor '" + name + "' value contains itself");
        }
        NodeId target = it->second;
        NodeId id = add(YamlKind::Alias, e.start_mark);
        YamlNode& n = doc.nodes_[id];
        n.target = target;
        if (!store(name, n.textAt, n.textLen)) return tooLarge(line);
        break;
      }
    }
  }
}

namespace {
constexpr size_t kBudgetRatio = 3;
constexpr size_t kBudgetBase = 100000;
constexpr size_t kBytesPerUnit = 64;
}  // namespace

// Keeps a reference to doc, which must outlive the budget. Ten nodes with texts under 64 bytes,
// aliases among them, cost 10 in total and give a budget of 10 * 3 + 100000 = 100030.
AliasBudget::AliasBudget(const YamlDocument& doc) : doc_(doc), unbounded_(!doc.hasAliases()) {
  if (unbounded_) return;
  size_t total = 0;
  for (NodeId id = 0; id < doc.size(); ++id) total += cost(id);
  left_ = total * kBudgetRatio + kBudgetBase;
}

// Whole 64-byte units only: a text of 63 bytes costs 1, one of 130 bytes costs 1 + 2 = 3.
size_t AliasBudget::cost(NodeId id) const { return 1 + doc_.node(id).textLen / kBytesPerUnit; }

bool AliasBudget::spend(NodeId id) {
  if (unbounded_) return true;
  size_t c = cost(id);
  // A refusal takes nothing from the budget, and checking before subtracting keeps the unsigned
  // left_ from wrapping.
  if (c > left_) return false;
  left_ -= c;
  return true;
}

}  // namespace quor::host
