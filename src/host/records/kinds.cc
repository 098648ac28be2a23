/*
 * Decodes texts and lists of texts from record values, and words the errors for values that do not
 * fit. A wrong kind goes from a decoder to expectedError, which names both sides and hands the
 * sentence to memberError, where the path is put in front. No state is kept between calls, so the
 * path has to be passed down at each level.
 */
#include "host/records/kinds.h"

namespace quor::host {

std::string_view expectedWords(Expected e) {
  switch (e) {
    case Expected::kText: return "a text";
    case Expected::kNumber: return "a number";
    case Expected::kWholeNumber: return "a whole number";
    case Expected::kTrueOrFalse: return "true or false";
    case Expected::kTexts: return "a list of texts";
    case Expected::kObject: return "an object";
    case Expected::kObjects: return "a list of objects";
    case Expected::kDateTime: return "an RFC 3339 date-time";
  }
  return "a value";
}

std::string foundWords(const quorvane::Value& v) {
  switch (v.kind()) {
    case quorvane::Kind::Null: return "null";
    case quorvane::Kind::Bool: return v.asBool() ? "true" : "false";
    case quorvane::Kind::Object: return "an object";
    default: return "a " + std::string(quorvane::kindName(v.kind()));
  }
}

std::string memberPath(std::string_view path, std::string_view key) {
  std::string p(path);
  // No dot after an empty path, so a top-level key stays "created" and not ".created".
  if (!p.empty()) p += '.';
  p += key;
  return p;
}

std::string itemPath(std::string_view path, size_t index) {
  return std::string(path) + "[" + std::to_string(index) + "]";
}

quorvane::Status memberError(std::string_view path, std::string_view text) {
  if (path.empty()) return quorvane::Status::Plain(std::string(text));
  return quorvane::Status::Plain(std::string(path) + ": " + std::string(text));
}

quorvane::Status expectedError(std::string_view path, Expected expected, const quorvane::Value& found) {
  return expectedError(path, expected, foundWords(found));
}

quorvane::Status expectedError(std::string_view path, Expected expected, std::string_view found) {
  return memberError(path, "expected " + std::string(expectedWords(expected)) + ", got " + std::string(found));
}

quorvane::Status outOfRange(std::string_view path, std::string_view number) {
  return memberError(path, std::string(number) + " is out of range");
}

quorvane::Status decodeText(const quorvane::Value& v, std::string_view path, std::string& out) {
  if (v.isNull()) return quorvane::Status::Ok();
  if (!v.isString()) return expectedError(path, Expected::kText, v);
  out = std::string(v.asString());
  return quorvane::Status::Ok();
}

quorvane::Status decodeTexts(const quorvane::Value& v, std::string_view path, std::vector<std::string>& out) {
  // Emptied before the kind is tested, so a wrong kind also drops the old items, while decodeText
  // leaves its text alone then.
  out.clear();
  if (v.isNull()) return quorvane::Status::Ok();
  if (!v.isList()) return expectedError(path, Expected::kTexts, v);
  const quorvane::List l = v.asList();
  out.resize(l.size());
  // The resize made every item empty, which is what a null item stays. The first bad item ends the
  // loop: ["a", 3, "b"] at "files" fails at "files[1]" and leaves out as "a" and two empty texts.
  for (size_t i = 0; i < l.size(); ++i) QUOR_RETURN_IF_ERROR(decodeText(l[i], itemPath(path, i), out[i]));
  return quorvane::Status::Ok();
}

}  // namespace quor::host
