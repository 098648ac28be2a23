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

std::string realPath(const std::string& p) {
  auto abs = filepath::Abs(p);
  if (!abs.ok()) return p;
  if (std::optional<std::string> r = resolveLinks(*abs)) return *r;
  if (std::optional<std::string> d = resolveLinks(filepath::Dir(*abs))) {
    return filepath::Join(*d, filepath::Base(*abs));
  }
  return *abs;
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
