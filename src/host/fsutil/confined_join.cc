// A join is decided by names and links alone: the refusals of the text
// come first, so that a path is refused the same way wherever the root
// lies, and only then is the file system asked where the nearest existing
// part of the target leads. A part that does not exist yet cannot lead
// anywhere else, so a path of new directories is judged by the deepest one
// that is there.
#include "host/fsutil/confined_join.h"

#include "host/fsutil/links.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"

namespace quor::host::fsutil {

using quorvane::Status;
using quorvane::StatusOr;

StatusOr<std::string> joinBelow(const std::string& root, std::string_view rel, const JoinTexts& texts,
                                bool backslashes) {
  if (rel.empty() || rel.find('\0') != std::string_view::npos || filepath::IsAbs(rel) || rel[0] == '/' ||
      rel[0] == '\\') {
    return Status::Plain(quorvane::quote(rel) + std::string(texts.notRelative));
  }
  const std::string cleaned = filepath::Clean(backslashes ? quorvane::backslashToSlash(rel) : std::string(rel));
  if (cleaned == ".." || cleaned.starts_with("../"))
    return Status::Plain(quorvane::quote(rel) + std::string(texts.leaves));
  const std::string base = filepath::Clean(root);
  const std::string joined = filepath::Join(base, cleaned);
  std::string realRoot = base;
  if (auto r = EvalSymlinks(base); r.ok()) realRoot = *r;

  // The nearest part of the target that exists decides where it leads; a
  // part that does not exist yet cannot lead anywhere else.
  auto part = resolveExisting(joined, base.size());
  if (!part.ok()) return part.status();
  if (!part->found) return joined;
  if (!filepath::Contains(realRoot, part->real))
    return Status::Plain(quorvane::quote(rel) + std::string(texts.outside));
  return joined;
}

StatusOr<std::string> safeJoin(const std::string& root, std::string_view rel, std::string_view rootName) {
  const std::string leaves = " leaves " + std::string(rootName);
  const std::string outside = " resolves outside " + std::string(rootName);
  const JoinTexts texts{": only a relative path is allowed", leaves, outside};
  // The refusals of the path come before any question about the root.
  if (rel.empty() || filepath::IsAbs(rel) || rel[0] == '\\' || rel.find('\0') != std::string_view::npos) {
    return Status::Plain(quorvane::quote(rel) + std::string(texts.notRelative));
  }
  const std::string cleaned = filepath::Clean(rel);
  if (cleaned == ".." || cleaned.starts_with("../")) return Status::Plain(quorvane::quote(rel) + leaves);
  auto absRoot = filepath::Abs(root);
  if (!absRoot.ok()) return absRoot.status();
  return joinBelow(*absRoot, rel, texts, false);
}

}  // namespace quor::host::fsutil
