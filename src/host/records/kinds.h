// The words in which the decoders of the tool's own records (the project
// file, a proposal's record, the agent server's arguments) say what they
// expected and what they found, so that every such message reads the same:
//
//   rules.include: expected a list of texts, got a text
//   files[0].path: expected a text, got a number
//   created: "yesterday" is not an RFC 3339 date-time
//   arguments.max_files: 1e400 is out of range
//
// A member's path is its keys joined by "." with list items as "[i]"; the
// record itself has the empty path, and its messages then have no prefix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::host {

// What a member must hold.
enum class Expected { kText, kNumber, kWholeNumber, kTrueOrFalse, kTexts, kObject, kObjects, kDateTime };

// "a text", "a number", "a whole number", "true or false", "a list of
// texts", "an object", "a list of objects", "an RFC 3339 date-time".
std::string_view expectedWords(Expected e);

// What a value is: "a text", "a number", "a list", "an object" (the kind's
// name, quorvane::kindName, with its article), and true, false and null as
// themselves.
std::string foundWords(const quorvane::Value& v);

// The path of a member of the record at path, and of an item of the list
// at path: "rules" + "include" is "rules.include", "files" + 0 is "files[0]".
std::string memberPath(std::string_view path, std::string_view key);
std::string itemPath(std::string_view path, size_t index);

// "<path>: <text>", or the text alone for the record itself.
quorvane::Status memberError(std::string_view path, std::string_view text);
// "<path>: expected <expected>, got <found>", found in foundWords or, for a
// value of the right kind in the wrong form, as written ("expected a whole
// number, got 1.5").
quorvane::Status expectedError(std::string_view path, Expected expected, const quorvane::Value& found);
quorvane::Status expectedError(std::string_view path, Expected expected, std::string_view found);
// "<path>: <number text> is out of range": a number too large for what the
// member holds.
quorvane::Status outOfRange(std::string_view path, std::string_view number);

// The members every record has: a text, and a list of texts (its items at
// itemPath). Null leaves a text as it is and makes a list, or an item of
// one, empty; any other kind is an expectedError.
quorvane::Status decodeText(const quorvane::Value& v, std::string_view path, std::string& out);
quorvane::Status decodeTexts(const quorvane::Value& v, std::string_view path, std::vector<std::string>& out);

}  // namespace quor::host
