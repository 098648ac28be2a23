// File paths as texts, cleaned and joined by lexical rules on a POSIX
// system: "/" separates elements, Clean resolves "." and ".." without
// asking the file system, and Join never lets an absolute right-hand side
// replace the left (std::filesystem's operator/ does, and its relative() and
// weakly_canonical() resolve links; both change what the user typed).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::host::filepath {

inline constexpr char kSeparator = '/';

// Whether the path begins with "/".
bool IsAbs(std::string_view path);

// The shortest lexically equal path: repeated separators become one, "."
// elements go, ".." removes the element before it (".." at the start of a
// relative path stays, at the root it goes), no trailing separator except for
// "/" itself; the empty path becomes ".".
std::string Clean(std::string_view path);

// The non-empty elements joined by "/" and cleaned; "" when all are empty.
std::string Join(std::initializer_list<std::string_view> elems);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }

// All but the last element, cleaned ("." when there is no separator).
std::string Dir(std::string_view path);
// The last element after trailing separators are dropped; "." for the empty
// path and "/" for a path of separators only.
std::string Base(std::string_view path);
// The text from the last "." of the last element on; "" when it has none.
std::string Ext(std::string_view path);
// The path split after its last separator: (dir with its separator, file).
std::pair<std::string, std::string> Split(std::string_view path);

// The working directory the user sees: $PWD when it is absolute
// and names the same directory as ".", else the system's answer (which has
// every link resolved). Error texts: "stat .: ...", "getwd: ...".
quorvane::StatusOr<std::string> Getwd();

// An absolute path: the path cleaned when absolute, else joined to Getwd.
quorvane::StatusOr<std::string> Abs(std::string_view path);

// A relative path that, joined to base, is lexically equal to target (both
// cleaned first). Error "Rel: can't make <target> relative to <base>" when
// one is absolute and the other not, or when base would need to climb out of
// a ".." element.
quorvane::StatusOr<std::string> Rel(std::string_view base, std::string_view target);

// Whether target lies at or below base, lexically: both are cleaned, and
// both must be absolute or both relative (mixed kinds are never below). The
// test "Rel(base, target) is neither '..' nor begins with '../'", without
// building the relative path.
bool Contains(std::string_view base, std::string_view target);

}  // namespace quor::host::filepath
