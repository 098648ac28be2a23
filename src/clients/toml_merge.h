// The server's entry merged into an AI tool's TOML configuration text, as a
// line-based edit that keeps every byte outside the server's own table and
// refuses the forms it could not edit without making the file invalid; and
// the TOML texts of the entry (its table, strings and keys) for the merge
// and for people to copy. The JSON merge is in merge.h, the Merge record
// that both give in merge_record.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "clients/merge_record.h"
#include "quorvane/base/status.h"

namespace quor::clients {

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

}  // namespace quor::clients
