// The pieces of the compact JSON form of the result records. Internal to the
// evaluate package: appendResult writes a Result with them, the compiler
// writes the fixed pieces of each rule with them once, and the answer writer
// joins those pieces with the values of one evaluation, so that both give
// the very same bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/evaluate/result.h"

namespace quorvane {

void appendCommand(std::string& out, const Command& c);

namespace eval {

// The items as a JSON list, each written by one(out, item).
template <class T, class F>
void appendList(std::string& out, const std::vector<T>& items, F&& one) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  char sep = '[';
  for (const T& item : items) {
    out.push_back(sep);
    sep = ',';
    one(out, item);
  }
  out.push_back(']');
}

// {"ruleset":..,"version":..,"checksum":..,"decision":
void appendResultHead(std::string& out, std::string_view ruleset, std::string_view version, std::string_view checksum);
// {"rule":..,"code":..,"severity":..,"message":
void appendFindingHead(std::string& out, std::string_view rule, std::string_view code, std::string_view severity);
// ,"fields":[..]
void appendFields(std::string& out, const std::vector<std::string>& fields);
// ,"blocking":..,"status":..,"resolution":..
void appendFindingState(std::string& out, bool blocking, std::string_view status, std::string_view resolution);
// ,"source":.. then location (when set) and acceptableBy (when not empty)
void appendFindingSource(std::string& out, std::string_view source, const std::optional<Place>& location,
                         const std::vector<std::string>& acceptableBy);
// ,"detail":.. (when not empty) and the closing brace
void appendFindingEnd(std::string& out, std::string_view detail);
// {"type":..,"field":.., then "set": for the type "state", else "value":
void appendEffectHead(std::string& out, std::string_view type, std::string_view field);
// ,"rule":..}
void appendEffectTail(std::string& out, std::string_view rule);
// {"name":..,"type":..,"rule":..,"idempotencyKey":
void appendCommandHead(std::string& out, std::string_view name, std::string_view type, std::string_view rule);
// ,"ref":.. when hasRef is set or ref is not empty, and the closing brace
void appendCommandTail(std::string& out, bool hasRef, std::string_view ref);

}  // namespace eval

}  // namespace quorvane
