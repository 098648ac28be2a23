// The general JSON encoder: the writer of the tool's own records (check
// reports, doctor rows, analyze reports, proposal files and listings, agent
// tool results), as opposed to the order-keeping writer of engine records.
//
// Records are built as Objects with their members in declaration order,
// members that are left out when empty already left out (setOmitEmpty);
// maps are built with their keys in byte order (sortedObject), or the whole
// value is written with sortKeys, which orders every object's keys by bytes
// (the form of generic values). Number texts are written as they are, after
// a test of the JSON number grammar.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::host {

struct JsonOptions {
  // Written once per level before each member and element; empty: compact.
  std::string indent = "  ";
  // Writes "<", ">" and "&" as \u003c, \u003e and \u0026.
  bool escapeHTML = false;
  // Orders the keys of every object by bytes instead of keeping their order.
  bool sortKeys = false;
};

// The JSON text of a value, without a final line feed. Strings: '"' and '\'
// escaped, \b \f \n \r \t, other control bytes as \u00XX, U+2028 and U+2029
// always as \u2028 and \u2029, each invalid UTF-8 byte as \ufffd. Errors:
// "json: invalid number literal %q", "json: unsupported value: ..." (a
// decimal, or nesting deeper than the writer follows, as a cycle would give).
quorvane::StatusOr<std::string> encodeJSON(const quorvane::Value& v, const JsonOptions& options = {});

// A map's members as an Object with its keys in byte order.
quorvane::Object sortedObject(const std::map<std::string, quorvane::Value>& members);

// Sets the member unless the value is empty, so that a record leaves out
// the optional members it has no value for: empty is null, false, an empty
// text, a zero number, an empty list or an empty or absent object.
void setOmitEmpty(const quorvane::Object& record, std::string_view key, const quorvane::Value& v);

// A list of texts as a value.
quorvane::Value stringList(const std::vector<std::string>& items);

}  // namespace quor::host
