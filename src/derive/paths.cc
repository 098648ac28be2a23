#include "derive/paths.h"

#include <utility>

#include "host/fsutil/links.h"
#include "host/fsutil/path.h"

namespace quor::derive {

namespace filepath = quor::host::filepath;

// The links of the nearest part that exists are resolved and the rest is
// appended as written: an output whose directories do not exist yet is
// named where it will lie once they are made, so the same inputs give the
// same bytes before and after the first write. A part that exists but does
// not resolve (a link that leads nowhere or round in a loop) names no place
// of its own, so the part above it decides.
std::string realPath(const std::string& p) {
  auto abs = filepath::Abs(p);
  if (!abs.ok()) return p;
  std::string head = *abs;
  std::string tail;
  for (;;) {
    auto part = host::fsutil::resolveExisting(head);
    if (part.ok()) return part->found ? filepath::Join({part->real, part->rest, tail}) : *abs;
    std::string parent = filepath::Dir(head);
    if (parent == head) return *abs;
    tail = filepath::Join(filepath::Base(head), tail);
    head = std::move(parent);
  }
}

std::string home(const std::string& output) {
  if (!output.empty()) return filepath::Dir(realPath(output));
  auto cwd = filepath::Getwd();
  return realPath(cwd.ok() ? *cwd : ".");
}

std::string relative(const std::string& path, const std::string& base) {
  std::string target = realPath(path);
  std::string from = filepath::Clean(base);
  if (!filepath::IsAbs(from) || !filepath::IsAbs(target)) return target;
  auto r = filepath::Rel(from, target);
  if (!r.ok()) return target;
  if (r->starts_with(".")) return *r;
  return "./" + *r;
}

}  // namespace quor::derive
