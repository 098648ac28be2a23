// The confined joins: the path below a root for a relative path that a
// caller gives, checked by its name before anything is opened. A join
// refuses a path that is not relative, one that climbs out of the root
// with "..", and one whose nearest existing part resolves, through links,
// to a place outside the resolved root; what it gives is the root joined
// with the cleaned path, not the resolved one. The check looks at the file
// system by name: the writers that use it (atomic.h) and the proposals
// store then open what they write beneath a descriptor of the root, so a
// link swapped in after the check leads nowhere.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::host::fsutil {

// The texts with which a confined join refuses a path (see joinBelow).
struct JoinTexts {
  std::string_view notRelative;  // after the quoted path, e.g. ": only a relative path is allowed"
  std::string_view leaves;       // e.g. " leaves the project directory"
  std::string_view outside;      // e.g. " resolves outside the project directory"
};

// The path below root for a relative path given by a caller: refused with
// the quoted path and texts.notRelative when it is empty, holds a NUL byte,
// is absolute or begins with "/" or "\"; cleaned (with backslashes set,
// "\" separates elements as "/" does: a path written on any platform may
// use either), then
// refused with texts.leaves when ".." climbs out; refused with
// texts.outside when the nearest part of it that exists resolves, through
// links, to a place outside the resolved root. An existing part whose links
// cannot be resolved gives that error. The result is root joined with the
// cleaned path, not the resolved one.
quorvane::StatusOr<std::string> joinBelow(const std::string& root, std::string_view rel, const JoinTexts& texts,
                                          bool backslashes);

// The path below root for a relative path given by a caller, refused with
// "%q: only a relative path is allowed" (empty, holding a NUL byte,
// absolute, beginning with "/" or "\"), "%q leaves the project directory"
// (".." out of the root) or "%q resolves outside the project directory"
// (the nearest existing part of the path resolves, through links, to a
// place outside the resolved root). rootName names the root in the last
// two messages. The root is made absolute first.
quorvane::StatusOr<std::string> safeJoin(const std::string& root, std::string_view rel,
                                         std::string_view rootName = "the project directory");

}  // namespace quor::host::fsutil
