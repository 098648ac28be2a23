// One server entry merged into an AI tool's configuration text, and the same
// entry as text for people to copy.
//
// The server entry is {"type": "stdio" (vscode only), "command": ...,
// "args": [...]}, stored under the server's name inside the client's
// servers member (JSON) or table (TOML). Merges never lose what else the
// file holds: JSON keeps every other member in its order and every number
// with the text it was written with (the file is rewritten in the two-blank
// layout of the order-keeping writer), TOML is a line-based edit that keeps
// every byte outside the server's own table and refuses the forms it could
// not edit without making the file invalid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clients/clients.h"
#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::clients {

// What a merge gives.
struct Merge {
  std::string after;    // the new content (the old bytes when nothing changes)
  bool exists = false;  // an entry of the server's name was already there
  bool same = false;    // and it already equals the new one
};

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

// The server's table "[<key>.<name>]" merged into TOML text: appended
// after an empty line when absent; replaced in place (with its sub-tables,
// leaving trailing comments and blank lines where they are) only with
// force. The result has line feeds only, except that an unchanged result is
// the old bytes. Lines inside multi-line strings (basic and literal) and
// multi-line arrays or inline tables are values: a header or key written
// there is not one. Tables and keys are known by the paths they decode to
// (parts bare or quoted), and a leading byte order mark is kept.
// Errors: "%q is defined inline or with dotted keys; edit it by hand (quor
// mcp install --print shows the entry)" with the server's name when the
// server is defined inline or with dotted keys, and with the key when the
// servers table itself is an inline table at the top level (a table added
// after it would define it twice); "not valid TOML (<what>); edit it by
// hand (quor mcp install --print shows the entry)" for a text that ends
// inside one ("a string or an array is not closed"), for one that defines
// a table or a key twice ("the table %q is repeated", "the key %q is
// repeated", with the dotted path), whether or not it is the server's, and
// for one with a line that opens like a header and is none ("%q is not a
// table header").
quorvane::StatusOr<Merge> mergeTOML(std::string_view before, std::string_view key, bool force, std::string_view name,
                                    std::string_view command, const std::vector<std::string>& args);

// "[<key>.<tomlKey(name)>]\ncommand = <tomlString>\nargs = [<tomlString>, ...]\n".
std::string tomlBlock(std::string_view key, std::string_view name, std::string_view command,
                      const std::vector<std::string>& args);

// A TOML basic string: backslash and double quote escaped, line feed as \n,
// tab as \t, and every other control character as \uXXXX (raw, it would
// make the file unreadable).
std::string tomlString(std::string_view text);

// The text itself when it is a bare TOML key (A-Z a-z 0-9 _ -), else
// tomlString of it.
std::string tomlKey(std::string_view text);

// The configuration text that registers the server: the TOML block, or the
// JSON object {<Key>: {<name>: entry}} in the two-blank layout with a final
// line feed.
std::string Snippet(const Client& client, std::string_view name, std::string_view command,
                    const std::vector<std::string>& args);

}  // namespace quor::clients
