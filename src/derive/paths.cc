#include "derive/paths.h"

#include <stdlib.h>

#include <memory>
#include <optional>

#include "host/fsutil/path.h"

namespace quor::derive {

namespace filepath = quor::host::filepath;

namespace {

std::optional<std::string> resolveLinks(const std::string& p) {
  std::unique_ptr<char, decltype(&free)> r(::realpath(p.c_str(), nullptr), &free);
  if (!r) return std::nullopt;
  return std::string(r.get());
}

}  // namespace

// The links of the nearest ancestor that resolves are resolved and the
// rest is appended as written: an output whose directories do not exist
// yet is named where it will lie once they are made, so the same inputs
// give the same bytes before and after the first write.
std::string realPath(const std::string& p) {
  auto abs = filepath::Abs(p);
  if (!abs.ok()) return p;
  std::string head = *abs;
  std::string tail;
  for (;;) {
    if (std::optional<std::string> r = resolveLinks(head)) return tail.empty() ? *r : filepath::Join(*r, tail);
    std::string parent = filepath::Dir(head);
    if (parent == head) return *abs;
    tail = tail.empty() ? filepath::Base(head) : filepath::Join(filepath::Base(head), tail);
    head = parent;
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
