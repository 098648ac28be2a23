// The walks run only over texts the JSON reader has accepted, with its steps
// (quorvane/json/steps.h), so they need not check the grammar again. They
// look only at the members of the message's own object; a member's value is
// stepped over, never read, except for the short texts of jsonrpc and
// method.
#include "mcp/wire.h"

#include "host/records/keys.h"
#include "quorvane/json/steps.h"

namespace quor::mcp {

namespace {

// A text member: true when it is a text (set) or null (left as it is).
bool textMember(std::string_view raw, std::string& out) {
  if (raw == "null") return true;
  if (raw[0] != '"') return false;
  out = quorvane::jsonStringText(raw);
  return true;
}

}  // namespace

Decoded decodeRequest(const quorvane::Value& message, std::string_view text, Request& out) {
  out = Request{};
  if (message.isNull()) return Decoded::kRequest;
  if (!message.isObject()) return Decoded::kNotRequest;
  bool typed = true;
  // The params occurrence that wins is the last occurrence of its own key
  // too, which is the value the tree keeps under that key.
  bool hasParams = false;
  std::string paramsKey;
  const char* const end = text.data() + text.size();
  for (quorvane::JsonMembers m(quorvane::jsonSpaceEnd(text.data(), end), end); m.next();) {
    std::string name = quorvane::jsonStringText(m.key());
    if (host::keyMatches(name, "jsonrpc")) {
      typed = textMember(m.value(), out.jsonrpc) && typed;
    } else if (host::keyMatches(name, "method")) {
      typed = textMember(m.value(), out.method) && typed;
    } else if (host::keyMatches(name, "id")) {
      out.hasID = true;
      out.id = m.value();
    } else if (host::keyMatches(name, "params")) {
      hasParams = true;
      paramsKey = std::move(name);
    }
  }
  if (hasParams) out.params = message.asObject().find(paramsKey);
  return typed ? Decoded::kRequest : Decoded::kNotRequest;
}

void batchElements(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  const char* const end = text.data() + text.size();
  for (quorvane::JsonElements e(quorvane::jsonSpaceEnd(text.data(), end), end); e.next();) out.push_back(e.value());
}

}  // namespace quor::mcp
