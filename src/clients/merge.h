// One server entry merged into an AI tool's configuration text, and the same
// entry as text for people to copy.
//
// The server entry is {"type": "stdio" (vscode only), "command": ...,
// "args": [...]}, stored under the server's name inside the client's
// servers member (JSON) or table (TOML). Merges never lose what else the
// file holds: JSON keeps every other member in its order and every number
// with the text it was written with (the file is rewritten in the two-blank
// layout of the order-keeping writer); the TOML merge (toml_merge.h) is a
// line-based edit that keeps every byte outside the server's own table.
// Both give a Merge (merge_record.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clients/clients.h"
#include "clients/merge_record.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::clients {

// The entry's members in order: type "stdio" (vscode only), command, args.
quorvane::Object entry(const Client& client, std::string_view command, const std::vector<std::string>& args);

// The entry merged into JSON text. A present entry is the same when it
// means the same: command, arguments and environment equal, a "type"
// "stdio" and an empty "env" (which tools add) counting as absent. A
// different one is replaced only with force. The text is rewritten only
// when it survives it: invalid UTF-8, a lone surrogate escape or a repeated
// key would come back changed (U+FFFD, one value of the key), so such a
// file is refused. Errors: "not plain JSON (<reader error>); comments are
// not supported: add the entry by hand (quor mcp install --print)", "not
// plain JSON (invalid UTF-8 | a lone surrogate \udXXX | the key "k" is
// repeated); a merge would not write it back as it is: add the entry by
// hand (quor mcp install --print)", "the file is not a JSON object", "<Key>
// is not an object".
quorvane::StatusOr<Merge> mergeJSON(std::string_view before, bool force, const Client& client, std::string_view name,
                                    std::string_view command, const std::vector<std::string>& args);

// The configuration text that registers the server: the TOML block, or the
// JSON object {<Key>: {<name>: entry}} in the two-blank layout with a final
// line feed.
std::string Snippet(const Client& client, std::string_view name, std::string_view command,
                    const std::vector<std::string>& args);

}  // namespace quor::clients
