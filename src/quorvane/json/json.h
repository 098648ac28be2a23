// JSON text: the system's own reader (numbers keep their written text, a
// repeated key keeps its first place and its last value), the order-keeping
// writer (compact or indented), normalize (every value into the model with
// canonical number texts), the number-text forms, clone and show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane {

// Documents nested deeper than this are refused by the readers: the
// recursive operations on values then stay well within the stack.
inline constexpr int kMaxNesting = 1000;

// Reads exactly one JSON text. Errors: "unexpected EOF" where a value must
// begin, "EOF" where a key, a comma or a closing bracket may come next,
// "unexpected data after the JSON value", and the tokenizer's syntax errors.
// Bytes that are not valid UTF-8 inside strings become U+FFFD.
StatusOr<Value> ParseJSON(std::string_view bytes);

// What the reader learnt about a document while reading it, so that callers
// can skip walks over the tree that cannot find anything or know whether
// writing it back gives the text they read, and where a read that failed
// stopped, so that they can say where the text is wrong.
struct ReadFacts {
  // Every number text is already in the form normalize gives it (when
  // false, some may still be: the reader only recognizes the plain forms).
  bool canonicalNumbers = true;
  // The deepest nesting of lists and objects: 0 for a scalar, 1 for {}.
  int depth = 0;
  // Where the value holds less than the text wrote, so that writing it
  // would not give the text back: the offset of the first byte inside a
  // string that is not valid UTF-8 and of the backslash of the first \u
  // escape of a surrogate without its partner (both read as U+FFFD), and of
  // the opening quote of the first key that repeats an earlier key of its
  // object (whose value it replaces); kNowhere when there is none.
  static constexpr size_t kNowhere = static_cast<size_t>(-1);
  size_t invalidUTF8 = kNowhere;
  size_t loneSurrogate = kNowhere;
  size_t repeatedKey = kNowhere;
  // Set by a read that fails (the facts above are then left as they were):
  // the byte offset of the byte the reader could not take, or the length of
  // the text when it ended too early ("EOF", "unexpected EOF").
  size_t stoppedAt = 0;
};
StatusOr<Value> ParseJSON(std::string_view bytes, ReadFacts& facts);

// Where lists and objects of a text end: the offset past the last byte by
// the offset of the first.
using Spans = std::unordered_map<size_t, size_t>;

// The reader's validating mode: whether ParseJSON reads the text and every
// number in it lies within the range of a double (withinDoubleRange; the
// value of a repeated key that a later one replaces counts too), found
// without building a value. With spans, it notes there the end of every list
// and object of at least minSpan bytes, so that a walk over the text
// (steps.h) can step over them at once.
bool ValidateJSON(std::string_view bytes, Spans* spans = nullptr, size_t minSpan = 0);

// normalize, then the order-keeping writer (indent: "" or two blanks); no
// line feed at the end.
StatusOr<std::string> MarshalIndent(const Value& v, std::string_view indent);
StatusOr<std::string> Marshal(const Value& v);

// Appends the JSON text of a model value or decimal without normalizing it.
void appendValue(std::string& buf, const Value& v, std::string_view indent, int depth);
void appendString(std::string& buf, std::string_view text);

// The value brought into the model: number texts canonical, absent objects
// null, absent lists empty, decimals as number texts; a new tree that shares
// no object or list with the input.
StatusOr<Value> normalize(const Value& v);

// The value normalize gives, sharing with v every list and object that
// normalize would give back equal to it: only the containers on the way to
// a value that changes (a number text made canonical, an absent object, a
// decimal) are new, so a tree already in the model is v itself. For a
// caller that keeps the result while nobody changes v (a loader keeping the
// documents it was given); the errors of normalize, in its order.
StatusOr<Value> normalizeShared(const Value& v);

// normalize for a tree that the caller alone holds, as the reader made it
// (no absent objects, no decimals): every number text made canonical where
// it lies, with the first error normalize gives. The tree is then the one
// normalize would give, and no copy of it is made.
Status normalizeRead(Value& v);

// A number text tested ("quorvane: %q is not a JSON number") and made
// canonical ("quorvane: the number %.40s is outside the range of a double").
StatusOr<Value> number(std::string_view text);
// The canonical number text of a double ("quorvane: NaN and infinity are not
// JSON numbers").
StatusOr<Value> floatNumber(double x);
// The shortest round-trip text of a double: "0" for zeros, exponent form
// below 1e-6 and from 1e21 (1e+21, 1.5e-07), fixed form otherwise.
std::string formatFloat(double x);
// Whether the whole text follows the JSON number grammar.
bool validNumber(std::string_view text);
// Whether a valid number text reads as a double: not too large for one (one
// too small for a double reads as zero). number() refuses the others.
bool withinDoubleRange(std::string_view text);
// The decimal exponent of the leading non-zero digit of a decimal number
// text (a sign in front allowed), saturating; tells an overflow from an
// underflow when the text does not fit a double.
int64_t leadingExponent(std::string_view t);

// A deep copy of objects and lists (an absent object gives a new empty one).
Value clone(const Value& v);

// The compact JSON text of a value for messages, not normalized, cut after 80
// bytes (backed off to a character boundary) and followed by "...".
std::string show(const Value& v);

}  // namespace quorvane
