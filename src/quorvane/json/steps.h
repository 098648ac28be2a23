// Steps over a JSON text that the reader has accepted (ParseJSON, or
// ValidateJSON): where white space, a string or a value ends, and the
// members of an object or the elements of a list, found without testing the
// grammar again, so that a caller that holds a document's bytes beside its
// tree (or instead of it) can find the bytes of a member or an element, and
// write a part of the text back without its white space. Each step takes p
// at the first byte of what it steps over and the end of the text, and
// gives the first byte after it; p must not be at the end, except for
// jsonSpaceEnd.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/json/json.h"

namespace quorvane {

// Past the white space from p (p itself when there is none), with the
// reader's own scanner.
const char* jsonSpaceEnd(const char* p, const char* end);

// p at an opening quote: past the closing one (the first quote that no
// backslash escapes).
const char* jsonStringEnd(const char* p, const char* end);

// p at the first byte of a value: past its last. A list or an object ends
// at the bracket that closes the one it opened, a scalar at the first byte
// that cannot belong to it.
const char* jsonValueEnd(const char* p, const char* end);
// The same, at once for a list or an object whose end ValidateJSON noted in
// spans, over the text that begins at base.
const char* jsonValueEnd(const char* p, const char* end, const char* base, const Spans& spans);

// The text of a string of an accepted text given as its bytes, quotes
// included: the bytes between the quotes when they hold no escape and no
// byte that is not ASCII, else what the reader decodes them to.
std::string jsonStringText(std::string_view quoted);

// The members of an object, in the order written (a repeated key each time
// it is written, not once as the reader's tree keeps it), each as the bytes
// of its key, quotes included, and the bytes of its value:
//     for (JsonMembers m(open, end); m.next();) use(m.key(), m.value());
// with open at the object's '{'. Given the spans that ValidateJSON noted
// over the text that begins at base, a large value is stepped over at once.
class JsonMembers {
 public:
  JsonMembers(const char* open, const char* end) : p_(open), end_(end) {}
  JsonMembers(const char* open, const char* end, const char* base, const Spans& spans)
      : p_(open), end_(end), base_(base), spans_(&spans) {}

  // Moves to the next member; false past the last.
  bool next();
  std::string_view key() const { return key_; }
  std::string_view value() const { return value_; }

 private:
  const char* p_;  // the '{', or the first byte after the member last given
  const char* end_;
  const char* base_ = nullptr;
  const Spans* spans_ = nullptr;
  std::string_view key_, value_;
};

// The elements of a list, in order, each as its bytes:
//     for (JsonElements e(open, end); e.next();) use(e.value());
// with open at the list's '['.
class JsonElements {
 public:
  JsonElements(const char* open, const char* end) : p_(open), end_(end) {}

  // Moves to the next element; false past the last.
  bool next();
  std::string_view value() const { return value_; }

 private:
  const char* p_;  // the '[', or the first byte after the element last given
  const char* end_;
  std::string_view value_;
};

// An accepted text without the white space between its tokens. Each string
// is written as it stands, escapes and all, but for each byte that is not
// valid UTF-8, which becomes the escape \ufffd (the character the reader
// reads it as), so that the text holds only valid UTF-8.
std::string jsonCompact(std::string_view text);

}  // namespace quorvane
