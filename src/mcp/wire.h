// The JSON-RPC 2.0 wire records: reading one message into a request (its
// id and params kept as the raw JSON text they were sent as) and the raw
// spans of a batch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::mcp {

// One message as read. The id is present when the member is there with any
// value, null included; its text is the member's JSON exactly as received.
// Params are raw JSON text too, empty when absent.
struct Request {
  std::string jsonrpc;
  bool hasID = false;
  std::string id;
  std::string method;
  std::string params;
};

enum class Decoded {
  kRequest,     // a request (possibly without jsonrpc, method or id)
  kNotJSON,     // the text is not valid JSON
  kNotRequest,  // valid JSON that does not decode as a request
};

// Reads one message. Member names match exactly or else without regard to
// letter case; unknown members are ignored; for a repeated member the last
// occurrence wins. jsonrpc and method must be texts (null leaves them as
// they are); anything else, or a value that is not an object, is
// kNotRequest. The literal null is a request with nothing set.
Decoded decodeRequest(std::string_view text, Request& out);

// The raw texts of the elements of a JSON array, in order; false when the
// text is not a JSON array.
bool batchElements(std::string_view text, std::vector<std::string_view>& out);

// A raw JSON text with the white space between its tokens removed (the
// text must be valid JSON). Bytes inside strings that are not valid UTF-8
// become \ufffd escapes, so that no answer line carries invalid UTF-8.
std::string compactJSON(std::string_view raw);

// Whether a member name matches a field name as the record decoder does:
// exactly, or under simple case folding (ASCII letters, and the Kelvin sign
// and the long s, which fold to k and s).
bool nameMatches(std::string_view key, std::string_view field);

}  // namespace quor::mcp
