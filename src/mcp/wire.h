// The JSON-RPC 2.0 wire records: one message read from the tree the JSON
// reader made of it together with its bytes, and the bytes of the elements
// of a batch. The tree gives the params; the bytes give what a tree cannot
// hold: the id as it was written, and each occurrence of a member in its
// place (a tree keeps a repeated key once, with its last value).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quorvane/json/value.h"

namespace quor::mcp {

// One message as read. The id is present when the member is there with any
// value, null included; its text is the member's JSON exactly as received,
// a view into the message's bytes (an answer writes it back compacted, with
// quorvane::jsonCompact). Params is the member's value in the message's
// tree, null when the member is absent. Both live as long as the message
// they were read from.
struct Request {
  std::string jsonrpc;
  bool hasID = false;
  std::string_view id;
  std::string method;
  const quorvane::Value* params = nullptr;
};

enum class Decoded {
  kRequest,     // a request (possibly without jsonrpc, method or id)
  kNotRequest,  // a value that does not decode as a request
};

// Reads one message: `message` is the tree the JSON reader made of `text`.
// Member names match exactly or else without regard to letter case
// (host/records/keys.h: ASCII letters, the Kelvin sign and the long s);
// unknown members are ignored; of a repeated member (whatever the letter
// case of each occurrence) the last occurrence in the text wins. Every occurrence of
// jsonrpc and method must be a text or null (null leaves them as they are);
// anything else, or a value that is not an object, is kNotRequest. The
// literal null is a request with nothing set.
Decoded decodeRequest(const quorvane::Value& message, std::string_view text, Request& out);

// The bytes of the elements of a JSON array that the reader accepted, in
// order.
void batchElements(std::string_view text, std::vector<std::string_view>& out);

}  // namespace quor::mcp
