// The subset reader: a recursive descent over the lines of the stream. Every
// function returns false to decline; the tree built so far is then thrown
// away. The rules below follow libyaml's scanner where it decides the extent
// of a token or the mark of an event:
// - a collection's line is its first key's (mapping) or first "-"'s
//   (sequence), a flow collection's its bracket's, a scalar's its first
//   character's (the quote for quoted ones), the document's its first node's;
// - a plain scalar ends at ": " (a colon before a blank or the end), at
//   " #", at the end of the line and, in flow collections, at ",[]{}"; its
//   trailing blanks are not part of it. A plain scalar whose line is followed
//   by a more indented one may go on there, so any line indented deeper than
//   the collection it belongs to declines (libyaml's continuation rule);
// - a comment needs a blank before it (libyaml would also take "a"#b as a
//   comment, so the reader declines a "#" right after a token).
#include "host/yaml/subset.h"

#include <cstdint>
#include <string>

#include "quorvane/base/utf8.h"

namespace quor::host {

namespace {
// Deep nesting is left to libyaml, which reports the depth limit.
constexpr int kMaxSubsetDepth = 100;
// libyaml looks for a simple key's ":" within 1024 characters of its start.
constexpr size_t kMaxKeyBytes = 1000;

// The bytes a plain scalar's scan must stop at, in block and in flow
// collections: blanks, line ends, colons, the flow indicators (in flow), and
// every byte that is not printable ASCII.
struct PlainStops {
  bool block[256] = {};
  bool flow[256] = {};
  constexpr PlainStops() {
    for (int c = 0; c < 256; ++c) block[c] = flow[c] = c < 0x20 || c >= 0x7f || c == ' ' || c == ':';
    for (char c : {',', '[', ']', '{', '}', '?'}) flow[static_cast<unsigned char>(c)] = true;
  }
};
constexpr PlainStops kStops;
}  // namespace

class YamlSubsetBuilder {
 public:
  YamlSubsetBuilder(std::string_view in, YamlDocument& doc) : s_(in), doc_(doc) {}

  bool read() {
    doc_.clear(SIZE_MAX);
    // The tree's texts are pieces of the input, escapes only shorten them;
    // rulesets hold a node per 8 to 10 bytes.
    doc_.pool_.reserve(s_.size());
    doc_.nodes_.reserve(s_.size() / 6 + 4);
    if (!nextContent() || at_ == s_.size()) return false;  // no document: libyaml decides
    NodeId docNode = doc_.append(kNoNode, YamlKind::Document, line_);
    if (!blockNode(docNode, col_, 0)) return false;
    return at_ == s_.size();
  }

 private:
  char peek(size_t k = 0) const { return at_ + k < s_.size() ? s_[at_ + k] : '\0'; }
  bool atEnd(size_t k = 0) const { return at_ + k >= s_.size(); }
  // A blank or the end of the line or of the input after the character at k.
  bool blankAfter(size_t k) const { return atEnd(k + 1) || s_[at_ + k + 1] == ' ' || s_[at_ + k + 1] == '\n'; }

  // The length of the character at at_ when it may stand in a scalar or a
  // comment: printable ASCII, or a well-formed UTF-8 sequence of a code point
  // in U+00A0..U+D7FF or U+E000..U+FFFD other than the line and paragraph
  // separators and the byte order mark. 0 for anything else.
  size_t charLen() const {
    unsigned char c = static_cast<unsigned char>(s_[at_]);
    if (c >= 0x20 && c < 0x7f) return 1;
    const quorvane::utf8::Decoded d = quorvane::utf8::decode(s_, at_);
    if (!d.valid || d.width > 3 || d.cp < 0xa0) return 0;
    if (d.cp == 0x2028 || d.cp == 0x2029 || d.cp == 0xfeff || d.cp > 0xfffd) return 0;
    return static_cast<size_t>(d.width);
  }

  // Skips blank lines and comment lines from the start of a line (or the end
  // of input); leaves at_ at the first character of the next content line,
  // with col_ and line_ set. False on what the subset does not take.
  bool nextContent() {
    for (;;) {
      size_t start = at_;
      while (!atEnd() && s_[at_] == ' ') ++at_;
      if (atEnd()) return true;
      char c = s_[at_];
      if (c == '\n') {
        newline();
        continue;
      }
      if (c == '#') {
        if (!skipComment()) return false;
        continue;
      }
      col_ = at_ - start;
      // Document markers and directives start a line.
      if (col_ == 0 && (c == '%' || ((c == '-' || c == '.') && peek(1) == c && peek(2) == c && blankAfter(2))))
        return false;
      return true;
    }
  }

  // From a "#" to the start of the next line.
  bool skipComment() {
    ++at_;
    while (!atEnd() && s_[at_] != '\n') {
      size_t n = charLen();
      if (n == 0) return false;
      at_ += n;
    }
    if (!atEnd()) newline();
    return true;
  }

  // After a node's last token: blanks, perhaps a comment, the end of the
  // line; at_ moves to the next content line.
  bool endLine() {
    size_t start = at_;
    while (!atEnd() && s_[at_] == ' ') ++at_;
    if (!atEnd()) {
      char c = s_[at_];
      if (c == '#') {
        if (at_ == start || !skipComment()) return false;
      } else if (c == '\n') {
        newline();
      } else {
        return false;
      }
    }
    return nextContent();
  }

  void newline() {
    ++at_;
    ++line_;
  }

  // Whether only blanks and perhaps a comment are left on the line.
  bool restIsBlank() const {
    size_t p = at_;
    while (p < s_.size() && s_[p] == ' ') ++p;
    return p == s_.size() || s_[p] == '\n' || s_[p] == '#';
  }

  void skipSpaces() {
    while (!atEnd() && s_[at_] == ' ') ++at_;
  }

  // A block node at the content position, in column col: a sequence when it
  // starts with "- ", else a mapping. Its line is the current one.
  bool blockNode(NodeId parent, size_t col, int depth) {
    if (depth > kMaxSubsetDepth) return false;
    if (peek() == '-' && blankAfter(0)) return blockSequence(parent, col, depth);
    return blockMapping(parent, col, depth);
  }

  // Entries "- item" with "-" in column col. Ends at the first content line
  // that is not one; the caller decides about that line.
  bool blockSequence(NodeId parent, size_t col, int depth) {
    NodeId seq = doc_.append(parent, YamlKind::Sequence, line_);
    while (!atEnd() && col_ == col && peek() == '-' && blankAfter(0)) {
      size_t dash = at_;
      ++at_;
      if (restIsBlank()) {
        // The entry is on the lines below, indented deeper.
        if (!endLine() || atEnd() || col_ <= col) return false;
        if (!blockNode(seq, col_, depth + 1)) return false;
      } else {
        skipSpaces();
        size_t here = col + (at_ - dash);
        if (peek() == '-' && blankAfter(0)) return false;  // "- - x"
        bool key = false;
        if (!looksLikeKey(key)) return false;
        if (key) {
          col_ = here;
          if (!blockMapping(seq, here, depth + 1)) return false;
        } else {
          if (!inlineValue(seq, depth + 1) || !endLine()) return false;
        }
      }
      if (!atEnd() && col_ > col) return false;
    }
    return true;
  }

  // Whether the content at at_ is a key (a scalar followed by ":" and a
  // blank on this line); at_ does not move. False when the line cannot be
  // read.
  bool looksLikeKey(bool& key) {
    size_t save = at_;
    int saveLine = line_;
    key = false;
    std::string_view text;
    bool ok = true;
    char c = peek();
    if (c == '\'' || c == '"') {
      ok = quoted(text);
    } else if (c == '[' || c == '{') {
      ok = true;  // a flow collection: not a key (a flow key declines later)
      at_ = save;
      return true;
    } else {
      ok = plain(false, text);
    }
    if (ok) {
      skipSpaces();
      key = peek() == ':' && blankAfter(0);
    }
    at_ = save;
    line_ = saveLine;
    return ok;
  }

  // Keys at column col, each with its value. Ends at the first content line
  // in a column left of col; one right of it declines.
  bool blockMapping(NodeId parent, size_t col, int depth) {
    if (depth > kMaxSubsetDepth) return false;
    NodeId map = doc_.append(parent, YamlKind::Mapping, line_);
    while (!atEnd() && col_ == col) {
      if (peek() == '-' && blankAfter(0)) return false;  // a sequence entry among keys
      size_t keyStart = at_;
      if (!scalar(map, false)) return false;
      skipSpaces();
      if (peek() != ':' || !blankAfter(0) || at_ - keyStart > kMaxKeyBytes) return false;
      ++at_;
      if (restIsBlank()) {
        // The value is on the lines below: deeper, or a sequence at the key's
        // own column.
        if (!endLine() || atEnd()) return false;
        if (col_ > col) {
          if (!blockNode(map, col_, depth + 1)) return false;
        } else if (col_ == col && peek() == '-' && blankAfter(0)) {
          if (!blockSequence(map, col, depth + 1)) return false;
        } else {
          return false;  // an empty value
        }
      } else {
        skipSpaces();
        if (!inlineValue(map, depth + 1) || !endLine()) return false;
      }
      if (!atEnd() && col_ > col) return false;
    }
    return true;
  }

  // A value on the line of its key or "-": a flow collection or a scalar.
  bool inlineValue(NodeId parent, int depth) {
    char c = peek();
    if (c == '[') return flowSequence(parent, depth);
    if (c == '{') return flowMapping(parent, depth);
    return scalar(parent, false);
  }

  bool flowItem(NodeId parent, int depth) {
    char c = peek();
    if (c == '[') return flowSequence(parent, depth);
    if (c == '{') return flowMapping(parent, depth);
    return scalar(parent, true);
  }

  // "[item, ...]" or "{key: value, ...}" on one line, without a trailing
  // comma; an entry (a mapping's key and value) is read by entry.
  template <class Entry>
  bool flowCollection(NodeId parent, YamlKind kind, char close, int depth, Entry entry) {
    if (depth > kMaxSubsetDepth) return false;
    NodeId id = doc_.append(parent, kind, line_);
    doc_.nodes_[id].flow = true;
    ++at_;
    skipSpaces();
    if (peek() == close) {
      ++at_;
      return true;
    }
    for (;;) {
      if (!entry(id)) return false;
      skipSpaces();
      char c = peek();
      if (c == close) {
        ++at_;
        return true;
      }
      if (c != ',') return false;
      ++at_;
      skipSpaces();
      if (peek() == close) return false;  // a trailing comma
    }
  }

  bool flowSequence(NodeId parent, int depth) {
    return flowCollection(parent, YamlKind::Sequence, ']', depth, [&](NodeId seq) { return flowItem(seq, depth + 1); });
  }

  bool flowMapping(NodeId parent, int depth) {
    return flowCollection(parent, YamlKind::Mapping, '}', depth, [&](NodeId map) {
      size_t keyStart = at_;
      char k = peek();
      if (k == '[' || k == '{' || !scalar(map, true)) return false;
      skipSpaces();
      if (peek() != ':' || peek(1) != ' ' || at_ - keyStart > kMaxKeyBytes) return false;
      ++at_;
      skipSpaces();
      char v = peek();
      if (v == ',' || v == '}') return false;  // an empty value
      return flowItem(map, depth + 1);
    });
  }

  // A scalar node: quoted or plain.
  bool scalar(NodeId parent, bool flow) {
    int line = line_;
    char c = peek();
    std::string_view text;
    ScalarStyle style = ScalarStyle::Plain;
    if (c == '\'' || c == '"') {
      if (!quoted(text)) return false;
      style = c == '\'' ? ScalarStyle::SingleQuoted : ScalarStyle::DoubleQuoted;
    } else if (!plain(flow, text)) {
      return false;
    }
    NodeId id = doc_.append(parent, YamlKind::Scalar, line);
    YamlNode& n = doc_.nodes_[id];
    n.style = style;
    return doc_.store(text, n.textAt, n.textLen);
  }

  // A single-line plain scalar at at_; at_ ends after its last non-blank.
  bool plain(bool flow, std::string_view& text) {
    size_t start = at_;
    if (atEnd()) return false;
    char c = s_[at_];
    // Characters that cannot start a plain scalar, or start one only in ways
    // the subset leaves to libyaml; "-" may start one before a letter, a
    // digit or a point.
    switch (c) {
      case '-': {
        char d = peek(1);
        if (!((d >= '0' && d <= '9') || (d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '.')) return false;
        break;
      }
      case '?':
      case ':':
      case ',':
      case '[':
      case ']':
      case '{':
      case '}':
      case '#':
      case '&':
      case '*':
      case '!':
      case '|':
      case '>':
      case '\'':
      case '"':
      case '%':
      case '@':
      case '`':
      case ' ':
      case '\n': return false;
      default: break;
    }
    const bool* stops = flow ? kStops.flow : kStops.block;
    size_t end = at_;  // after the last non-blank
    while (!atEnd()) {
      // Runs of characters that need no thought.
      size_t p = at_;
      while (p < s_.size() && !stops[static_cast<unsigned char>(s_[p])]) ++p;
      if (p != at_) {
        at_ = end = p;
        continue;
      }
      c = s_[at_];
      if (c == '\n') break;
      if (c == ' ') {
        while (p < s_.size() && s_[p] == ' ') ++p;
        if (p == s_.size() || s_[p] == '\n' || s_[p] == '#') break;
        at_ = p;
        continue;
      }
      if (c == ':') {
        if (blankAfter(0)) break;
        if (flow) return false;
      }
      if (flow) {
        if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') break;
        if (c == '?') return false;
      }
      size_t n = charLen();
      if (n == 0) return false;
      at_ += n;
      end = at_;
    }
    if (end == start) return false;
    at_ = end;
    text = s_.substr(start, end - start);
    return true;
  }

  // The character of a double-quoted escape "\e" the subset knows.
  static bool escape(char e, char& out) {
    static constexpr char kEscapes[][2] = {{'\\', '\\'}, {'"', '"'},    {'/', '/'},  {'n', '\n'},
                                           {'t', '\t'},  {'r', '\r'},   {'0', '\0'}, {'a', '\a'},
                                           {'b', '\b'},  {'e', '\x1b'}, {'f', '\f'}, {'v', '\v'}};
    for (const auto& pair : kEscapes) {
      if (pair[0] == e) {
        out = pair[1];
        return true;
      }
    }
    return false;
  }

  // A single-line quoted scalar from its opening quote; at_ ends after the
  // closing one. text is the scalar's value: the input between the quotes,
  // or, when there are escapes, the unescaped text in built_.
  bool quoted(std::string_view& text) {
    char q = s_[at_++];
    size_t from = at_;
    bool escaped = false;
    for (;;) {
      if (atEnd()) return false;
      char c = s_[at_];
      if (c == q && !(q == '\'' && peek(1) == '\'')) break;
      if (c == q || (q == '"' && c == '\\')) {
        if (!escaped) built_.assign(s_, from, at_ - from);
        escaped = true;
        char out = '\'';
        if (c != q && !escape(peek(1), out)) return false;
        built_ += out;
        at_ += 2;
        continue;
      }
      size_t n = charLen();
      if (n == 0) return false;
      if (escaped) built_.append(s_, at_, n);
      at_ += n;
    }
    text = escaped ? std::string_view(built_) : s_.substr(from, at_ - from);
    ++at_;
    return true;
  }

  std::string_view s_;
  YamlDocument& doc_;
  std::string built_;  // the text of a quoted scalar with escapes
  size_t at_ = 0;
  size_t col_ = 0;
  int line_ = 1;
};

bool readYamlSubset(std::string_view bytes, YamlDocument& doc) {
  if (bytes.size() >= UINT32_MAX / 2) return false;
  return YamlSubsetBuilder(bytes, doc).read();
}

}  // namespace quor::host
