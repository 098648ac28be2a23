// What a compiled schema owns: its nodes (at stable addresses) and the values
// they were made from.
#pragma once

#include <deque>

#include "quorvane/json/value.h"
#include "quorvane/schema/node.h"

namespace quorvane::schema_detail {

struct Store {
  std::deque<Node> nodes;
  Node allowAll;   // true and every other non-object schema
  Node refuseAll;  // false
  Value schema;
  Value root;
};

// The value a local reference names below root: leading "#" and "/"
// characters removed, the rest split at "/", each segment with "~1" and then
// "~0" decoded, objects walked by member name. Null when nothing is found.
const Value* deref(const Value& root, std::string_view ref);

}  // namespace quorvane::schema_detail
