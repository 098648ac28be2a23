#include "clients/target.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "clients/merge.h"
#include "host/fsutil/atomic.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "host/fsutil/path.h"

namespace quor::clients {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

Status notRegular(const std::string& path) { return Status::Plain(path + ": not a regular file; it is left as it is"); }

// The path to read and replace: the file behind every symbolic link, or the
// path itself when it cannot be resolved (the file does not exist yet).
// Whatever exists there and is not a regular file is refused, a link that
// leads nowhere included: renaming over it would replace the link.
StatusOr<std::string> resolve(const std::string& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::string resolved(real);
    std::free(real);
    struct stat st;
    if (::stat(resolved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path);
    return resolved;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notRegular(path);
  return path;
}

std::string withCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

StatusOr<Target> Plan(const std::string& path, std::string_view scope, bool force, const Client& client,
                      std::string_view name, std::string_view command, const std::vector<std::string>& args) {
  Target t;
  t.client = client;
  t.Path = path;
  t.Scope = std::string(scope);
  auto resolved = resolve(path);
  if (!resolved.ok()) return resolved.status();
  int openErrno = 0;
  auto data = host::fsutil::readRegularFile(path, host::fsutil::kReadLimit, &openErrno);
  if (data.ok()) {
    t.Before = std::move(*data);
  } else if (openErrno != ENOENT) {
    return data.status();
  }
  auto merged = client.Format == "toml" ? mergeTOML(t.Before, client.Key, force, name, command, args)
                                        : mergeJSON(t.Before, force, client, name, command, args);
  if (!merged.ok()) return Status::Wrap(path, merged.status());
  t.After = std::move(merged->after);
  t.Exists = merged->exists;
  t.Same = merged->same;
  t.Changed = t.Before != t.After;
  return t;
}

Status Write(const Target& target) {
  if (!target.Changed) return Status::Ok();
  auto resolved = resolve(target.Path);
  if (!resolved.ok()) return resolved.status();
  const std::string& path = *resolved;

  mode_t mode = 0644;
  if (struct stat st; ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;

  const std::string content =
      target.Before.find("\r\n") != std::string::npos ? withCRLF(target.After) : target.After;

  if (Status s = host::fsutil::mkdirAll(host::filepath::Dir(path), 0755); !s.ok()) return s;
  // The directory entry is synced too: a tool's configuration is rewritten
  // rarely, and losing the new one to a crash would leave the old entry.
  return host::fsutil::replaceFile(path, ".quor-*.tmp", content, mode, true);
}

}  // namespace quor::clients
