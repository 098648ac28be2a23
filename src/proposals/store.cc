// The store's operations. Every operation stops at its first error; the
// refusals of create and Accept come before anything is changed on disk.
// A record is always saved in the directory of the id it was asked for
// (validated), never under the id the record itself holds: a hand-edited
// record cannot move the write elsewhere.
#include "proposals/store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "host/records/json_out.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "host/fsutil/path.h"
#include "proposals/fs.h"
#include "quorvane/base/text.h"

namespace quor::proposals {

using quor::host::fsutil::errnoText;
using quor::host::fsutil::osError;
using quorvane::Status;
using quorvane::StatusOr;

namespace {

std::string quoted(std::string_view s) { return quorvane::quote(s); }

bool isFinal(std::string_view status) { return status == kAccepted || status == kRejected; }

bool endsWithFold(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// "(?i)\.(ruleset\.(ya?ml|json)|schema\.json)$", with ASCII letter case
// only (Unicode folding would also let "ſ" stand for "s").
bool proposableName(std::string_view target) {
  for (std::string_view suffix : {".ruleset.yaml", ".ruleset.yml", ".ruleset.json", ".schema.json"}) {
    if (endsWithFold(target, suffix)) return true;
  }
  return false;
}

// Whether a failed open means that nothing is there.
bool absent(int openErr) { return openErr == ENOENT || openErr == ENOTDIR; }

// What a target holds now: the hash of its bytes, the empty text when
// nothing is there, or the error when something is there that cannot be
// read (no permission, not a regular file). A proposal never records an
// empty hash for an existing file, and an accept never takes such a file
// for one that is still missing.
StatusOr<std::string> hashOf(const std::string& path) {
  int openErr = 0;
  auto data = quor::host::fsutil::readRegularFile(path, quor::host::fsutil::kReadLimit, &openErr);
  if (data.ok()) return Hash(*data);
  if (absent(openErr)) return std::string();
  return data.status();
}

// Refuses to remove the directory of a proposal unless it has the store's
// own shape: a directory holding nothing but a regular "proposal.json" and
// a directory "files". A missing directory is fine. So the store, however
// its directory is set, never removes what it did not make.
Status ownShape(const std::string& dir, const std::string& id) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return errno == ENOENT ? Status::Ok() : osError("lstat", dir, errno);
  auto foreign = [&](const std::string& what) {
    return Status::Plain("proposal " + id + ": " + dir + " is not a proposal's directory (" + what +
                         "); it is left as it is");
  };
  if (!S_ISDIR(st.st_mode)) return foreign("it is not a directory");
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return osError("open", dir, errno);
  Status result;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat entry;
    bool known = false;
    if (::fstatat(::dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0) {
      known = (name == "proposal.json" && S_ISREG(entry.st_mode)) || (name == "files" && S_ISDIR(entry.st_mode));
    }
    if (!known) {
      result = foreign("it holds " + quoted(name));
      break;
    }
  }
  ::closedir(d);
  return result;
}

// A temporary file written for one target, renamed over it at the end.
struct Staged {
  std::string temp;
  std::string target;
};

void removeStaged(const std::vector<Staged>& staged, size_t from) {
  for (size_t i = from; i < staged.size(); ++i) ::unlink(staged[i].temp.c_str());
}

// Creates ".quor-<random digits>.tmp" in dir, exclusively, never through a
// link; the file descriptor and its path.
StatusOr<std::pair<int, std::string>> createTemp(const std::string& dir, mode_t mode) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string name = quor::host::filepath::Join(dir, ".quor-" + std::to_string(rng()) + ".tmp");
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::make_pair(fd, name);
    if (errno != EEXIST) return osError("open", quor::host::filepath::Join(dir, ".quor-*.tmp"), errno);
  }
  return osError("open", quor::host::filepath::Join(dir, ".quor-*.tmp"), EEXIST);
}

Status writeAll(int fd, std::string_view bytes, const std::string& name) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", name, errno);
    }
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

// The temporary file of one accepted file, complete and synced: a new file
// gets 0644 (before the umask), a replaced one keeps its permission bits.
// A target that exists and is not a regular file (after a link to it is
// followed) is refused and left as it is.
StatusOr<std::string> stage(const std::string& target, std::string_view content) {
  mode_t mode = 0644;
  bool keep = false;
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) && ::stat(target.c_str(), &st) != 0) {
      return Status::Plain(target + ": a link that cannot be followed; it is left as it is");
    }
    if (!S_ISREG(st.st_mode)) return Status::Plain(target + ": not a regular file; it is left as it is");
    mode = st.st_mode & 0777;
    keep = true;
  }
  auto temp = createTemp(quor::host::filepath::Dir(target), keep ? 0600 : mode);
  if (!temp.ok()) return temp.status();
  auto [fd, name] = *temp;
  Status s = writeAll(fd, content, name);
  if (s.ok() && keep && ::fchmod(fd, mode) != 0) s = osError("chmod", name, errno);
  if (s.ok() && ::fsync(fd) != 0) s = osError("sync", name, errno);
  if (::close(fd) != 0 && s.ok()) s = osError("close", name, errno);
  if (!s.ok()) {
    ::unlink(name.c_str());
    return s;
  }
  return name;
}

}  // namespace

bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lowerOrDigit(id[0])) return false;
  for (char c : id) {
    if (!lowerOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return id.find("..") == std::string_view::npos;
}

std::string Hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

StatusOr<std::string> Within(const std::string& root, std::string_view rel) {
  if (rel.empty() || rel[0] == '/' || rel[0] == '\\') {
    return Status::Plain(quoted(rel) + ": a proposed path must be relative to the project");
  }
  const std::string cleaned = quor::host::filepath::Clean(rel);
  if (cleaned == ".." || cleaned.starts_with("../")) return Status::Plain(quoted(rel) + " leaves the project");
  const std::string base = quor::host::filepath::Clean(root);
  const std::string target = quor::host::filepath::Join(base, cleaned);

  std::string realRoot = base;
  if (auto r = fs::resolve(base); r.ok()) realRoot = *r;
  // The nearest part of the target that exists decides where it leads; a
  // part that does not exist yet cannot lead anywhere else.
  std::string current = target;
  while (!fs::exists(current)) {
    std::string parent = quor::host::filepath::Dir(current);
    if (parent == current || current.size() <= base.size()) return target;
    current = parent;
  }
  auto real = fs::resolve(current);
  if (!real.ok()) return real.status();
  if (!fs::below(realRoot, *real)) return Status::Plain(quoted(rel) + " resolves outside the project");
  return target;
}

std::string conflictText(const std::vector<std::string>& paths) {
  std::string joined;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i) joined += ", ";
    joined += paths[i];
  }
  return "changed since the proposal was made: " + joined + " (review them; --force overwrites)";
}

std::string Store::proposalDir(std::string_view id) const { return quor::host::filepath::Join(Dir, id); }

StatusOr<std::string> Store::Allowed(std::string_view rel) const {
  auto target = Within(Root, rel);
  if (!target.ok()) return target.status();
  const std::string cleaned = quor::host::filepath::Clean(rel);
  for (size_t i = 0; i <= cleaned.size();) {
    size_t j = cleaned.find('/', i);
    if (j == std::string::npos) j = cleaned.size();
    if (j > i && cleaned[i] == '.') {
      return Status::Plain(quoted(rel) + ": a proposal may not write hidden files or directories");
    }
    i = j + 1;
  }
  if (!proposableName(*target)) {
    return Status::Plain(quoted(rel) +
                         ": a proposal may contain only *.ruleset.yaml, *.ruleset.yml, *.ruleset.json and "
                         "*.schema.json files");
  }
  const std::string rules = RulesDir.empty() ? quor::host::filepath::Join(Root, "rules") : RulesDir;
  if (!fs::below(quor::host::filepath::Clean(rules), *target)) {
    return Status::Plain(quoted(rel) + ": a proposal may only write under the rules directory (" + rules + ")");
  }
  if (fs::below(quor::host::filepath::Clean(Dir), *target)) return Status::Plain(quoted(rel) + " is inside the proposals directory");
  return target;
}

Status Store::Create(Proposal& proposal, const Contents& files) const { return create(proposal, files, true); }

Status Store::CreateNew(Proposal& proposal, const Contents& files) const {
  return create(proposal, files, false);
}

Status Store::create(Proposal& proposal, const Contents& files, bool replace) const {
  const std::string& id = proposal.ID;
  if (!ValidID(id)) {
    return Status::Plain("proposal id " + quoted(id) + ": use lower-case letters, digits, '.', '_' and '-' (at most 80)");
  }
  if (files.empty()) return Status::Plain("a proposal needs at least one file");
  // A record that is there but cannot be read or decoded may be a decided
  // proposal: it is never replaced.
  const std::string dir = proposalDir(id);
  int openErr = 0;
  auto record = quor::host::fsutil::readRegularFile(quor::host::filepath::Join(dir, "proposal.json"),
                                                    static_cast<size_t>(-1), &openErr);
  if (record.ok()) {
    auto stored = decodeProposal(*record);
    if (!stored.ok()) {
      return Status::Plain("proposal " + id + " exists but cannot be read: " + stored.status().text());
    }
    if (isFinal(stored->Status)) {
      return Status::Plain("proposal " + id + " was already " + stored->Status + "; propose under a new id");
    }
    if (!replace) {
      return Status::Plain("proposal " + id + " exists; propose under a new id (a reviewed proposal is never replaced)");
    }
  } else if (!absent(openErr)) {
    return Status::Plain("proposal " + id + " exists but cannot be read: " + record.status().text());
  }
  // Two paths that name one file would leave one copy behind two records.
  std::map<std::string, std::string> byCleaned;
  std::map<std::string, std::string> before;
  for (const auto& [path, content] : files) {
    auto allowed = Allowed(path);
    if (!allowed.ok()) return allowed.status();
    auto [it, fresh] = byCleaned.emplace(quor::host::filepath::Clean(path), path);
    if (!fresh) return Status::Plain(quoted(it->second) + " and " + quoted(path) + " name the same file");
    auto hash = hashOf(*allowed);
    if (!hash.ok()) return Status::Plain(quoted(path) + " exists but cannot be read: " + hash.status().text());
    before[path] = std::move(*hash);
  }
  QUOR_RETURN_IF_ERROR(ownShape(dir, id));

  QUOR_RETURN_IF_ERROR(fs::removeAll(dir));
  const std::string filesDir = quor::host::filepath::Join(dir, "files");
  std::vector<File> rebuilt;
  bool problems = false;
  for (const auto& [path, content] : files) {
    auto target = Within(Root, path);
    if (!target.ok()) return target.status();
    File f;
    f.Path = quor::host::filepath::Clean(path);
    f.Before = before[path];
    auto copy = Within(filesDir, path);
    if (!copy.ok()) return copy.status();
    QUOR_RETURN_IF_ERROR(quor::host::fsutil::mkdirAll(quor::host::filepath::Dir(*copy), 0755));
    QUOR_RETURN_IF_ERROR(fs::writeDirect(*copy, content, 0644));
    for (const File& given : proposal.Files) {
      if (given.Path == path) {
        f.Problems = given.Problems;
        f.Notes = given.Notes;
        break;
      }
    }
    problems = problems || !f.Problems.empty();
    rebuilt.push_back(std::move(f));
  }
  proposal.Files = std::move(rebuilt);
  proposal.Status = std::string(problems ? kInvalid : kPending);
  if (!proposal.Created.set()) proposal.Created = nowUTC();
  return save(proposal, id);
}

Status Store::save(const Proposal& proposal, std::string_view id) const {
  quor::host::JsonOptions options;
  options.indent = "  ";
  options.escapeHTML = true;
  auto text = quor::host::encodeJSON(proposalValue(proposal), options);
  if (!text.ok()) return text.status();
  text->push_back('\n');
  const std::string dir = proposalDir(id);
  QUOR_RETURN_IF_ERROR(quor::host::fsutil::mkdirAll(dir, 0755));
  return fs::writeDirect(quor::host::filepath::Join(dir, "proposal.json"), *text, 0644);
}

StatusOr<Proposal> Store::Get(std::string_view id) const {
  if (!ValidID(id)) return Status::Plain("no proposal " + quoted(id));
  // A valid id holds no separator and no "..": the path stays inside Dir.
  std::string path = quor::host::filepath::Join(proposalDir(id), "proposal.json");
  int openErr = 0;
  auto data = quor::host::fsutil::readRegularFile(path, quor::host::fsutil::kReadLimit, &openErr);
  if (!data.ok()) {
    if (openErr == ENOENT) return Status::Plain("no proposal " + quoted(id) + " in " + Dir);
    return data.status();
  }
  auto p = decodeProposal(*data);
  if (!p.ok()) return Status::Wrap("proposal " + std::string(id), p.status());
  return p;
}

StatusOr<std::string> Store::Content(std::string_view id, std::string_view path) const {
  if (!ValidID(id)) return Status::Plain("no proposal " + quoted(id));
  auto copy = Within(quor::host::filepath::Join(proposalDir(id), "files"), path);
  if (!copy.ok()) return copy.status();
  return quor::host::fsutil::readRegularFile(*copy);
}

StatusOr<std::vector<Proposal>> Store::List(std::string_view status) const {
  std::vector<Proposal> out;
  DIR* dir = ::opendir(Dir.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return out;
    return osError("open", Dir, errno);
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat(quor::host::filepath::Join(Dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto p = Get(name);
    if (!p.ok()) continue;
    if (!status.empty() && p->Status != status) continue;
    out.push_back(std::move(*p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Proposal& a, const Proposal& b) {
    if (b.Created < a.Created) return true;
    if (a.Created < b.Created) return false;
    return a.ID < b.ID;
  });
  return out;
}

StatusOr<Proposal> Store::Accept(std::string_view id, bool force, std::vector<std::string>* conflicts) const {
  auto got = Get(id);
  if (!got.ok()) return got.status();
  Proposal p = std::move(*got);
  const std::string name(id);
  if (p.Status == kInvalid && !force) {
    return Status::Plain("proposal " + name + " does not pass check (see 'quor proposals show " + name +
                         "'); --force accepts it anyway");
  }
  if (isFinal(p.Status)) return Status::Plain("proposal " + name + " was already " + p.Status);

  // A target that is there but cannot be read is a conflict whatever the
  // record says: it may be what the proposal would overwrite.
  std::vector<std::string> targets, changed;
  for (const File& f : p.Files) {
    auto target = Allowed(f.Path);
    if (!target.ok()) return target.status();
    auto current = hashOf(*target);
    if (!current.ok() || *current != f.Before) changed.push_back(f.Path);
    targets.push_back(std::move(*target));
  }
  if (conflicts != nullptr) *conflicts = changed;
  if (!changed.empty() && !force) return Status::Conflict(conflictText(changed));

  // Every file is written to its temporary file first; only when all of
  // them stand are they renamed over their targets.
  std::vector<Staged> staged;
  for (size_t i = 0; i < p.Files.size(); ++i) {
    Status s;
    auto content = Content(id, p.Files[i].Path);
    if (!content.ok()) s = content.status();
    if (s.ok()) s = quor::host::fsutil::mkdirAll(quor::host::filepath::Dir(targets[i]), 0755);
    // The directories made just now must still lead to the project.
    if (s.ok()) {
      if (auto again = Within(Root, p.Files[i].Path); !again.ok()) s = again.status();
    }
    if (s.ok()) {
      auto temp = stage(targets[i], *content);
      if (temp.ok()) {
        staged.push_back({*temp, targets[i]});
      } else {
        s = temp.status();
      }
    }
    if (!s.ok()) {
      removeStaged(staged, 0);
      return s;
    }
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].temp.c_str(), staged[i].target.c_str()) != 0) {
      Status s = Status::Plain("rename " + staged[i].temp + " " + staged[i].target + ": " + errnoText(errno));
      removeStaged(staged, i);
      return s;
    }
  }

  p.Decided = nowUTC();
  p.Status = std::string(kAccepted);
  QUOR_RETURN_IF_ERROR(save(p, id));
  return p;
}

StatusOr<Proposal> Store::Reject(std::string_view id, std::string_view reason) const {
  auto got = Get(id);
  if (!got.ok()) return got.status();
  Proposal p = std::move(*got);
  if (isFinal(p.Status)) return Status::Plain("proposal " + std::string(id) + " was already " + p.Status);
  p.Decided = nowUTC();
  p.Status = std::string(kRejected);
  p.Reason = std::string(reason);
  QUOR_RETURN_IF_ERROR(save(p, id));
  return p;
}

}  // namespace quor::proposals
