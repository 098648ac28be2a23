/*
 * Answers document reads from memory when a stat shows the file unchanged, and decides whether
 * values built from many files may be reused. A read goes through current, which finds the entry
 * by path and returns it, confirms it with one stat, or reads and parses again into a new check
 * slot. Built values record slot and serial pairs for their files, so a later reread of any of
 * them makes the value stale. The root, the directory descriptors and the call number are shared
 * by both paths, and beginCall must run between calls, since a check made in the current call is
 * not repeated.
 */
#include "cli/core/document_cache.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>

#include "host/fsutil/path.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

int64_t nanos(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// The real-time clock is needed because its value is compared with file timestamps; a monotonic
// clock has an unrelated origin.
struct timespec realtime() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// The path below root when it is written as root, "/" and a clean relative
// path (what the walks give): the answer Root::relative would give, without
// its cleaning. Otherwise nullopt, and Root::relative decides.
std::optional<std::string_view> plainBelow(std::string_view root, std::string_view path) {
  // With root "/p", "/p/a/b.yaml" passes and leaves "a/b.yaml", while "/pq/b.yaml" fails because
  // the character after the root is not a slash.
  if (root.empty() || root.back() == '/' || path.size() <= root.size() + 1 || !path.starts_with(root) ||
      path[root.size()] != '/') {
    return std::nullopt;
  }
  std::string_view rel = path.substr(root.size() + 1);
  // The bound is inclusive so that a trailing slash yields one last empty element: "a/" is tested
  // at 0 and again at 2, where it is rejected. A NUL is refused because the name later goes to
  // fstatat as a C string.
  for (size_t at = 0; at <= rel.size();) {
    size_t slash = rel.find('/', at);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view element = rel.substr(at, slash - at);
    if (element.empty() || element == "." || element == ".." || element.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    at = slash + 1;
  }
  return rel;
}

}  // namespace

DocumentCache::DocumentCache(Clock now) : now_(now ? std::move(now) : Clock(realtime)) {}

// The change time is included because a program can set a file's modification time back, but that
// very act moves the change time.
DocumentCache::Identity DocumentCache::identityOf(const struct ::stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

void DocumentCache::beginCall() {
  ++call_;
  dirs_.clear();
  root_.reset();
  // The sweep runs on every 64th call only. At call 128 an entry last checked at call 63 goes (63
  // + 64 < 128) and one checked at 64 stays until the next sweep at the earliest.
  if (call_ % kIdleCalls == 0) {
    std::erase_if(entries_, [this](const auto& item) {
      if (checks_[item.second.check].call + kIdleCalls >= call_) return false;
      freeCheck(item.second.check);
      return true;
    });
    std::erase_if(kept_, [this](const auto& item) { return item.second.call + kIdleCalls < call_; });
  }
}

const host::fsutil::Root* DocumentCache::root(const std::string& confine) {
  // Open directories belong to the old root, so they are dropped with it. A failed open stays in
  // root_ too and is not retried within the call.
  if (confine != confine_) {
    dirs_.clear();
    root_.reset();
    confine_ = confine;
  }
  if (!root_) root_.emplace(host::fsutil::Root::Open(confine));
  return root_->ok() ? &root_->value() : nullptr;
}

// Needs root_ to hold an open root. The descriptor stays owned by the cache, and a failed open is
// remembered for the call like a good one.
int DocumentCache::directory(const std::string& rel) {
  if (rel == ".") return root_->value().fd();
  auto it = dirs_.find(rel);
  if (it == dirs_.end()) {
    it = dirs_.emplace(rel, host::fsutil::Fd(root_->value().open(rel, {.flags = O_PATH | O_DIRECTORY}))).first;
  }
  return it->second.get();
}

// A parse error is kept like a document, so an unchanged malformed file gives its error again
// without being read.
StatusOr<host::ParsedDocument> DocumentCache::documentOf(const Entry& e) const {
  if (!e.parseError.ok()) return e.parseError;
  return e.doc;
}

StatusOr<host::ParsedDocument> DocumentCache::read(const std::string& confine, const std::string& path,
                                                   host::fsutil::ReadOptions options) {
  Status failed;
  const Entry* e = current(confine, path, options, &failed);
  if (e == nullptr) return failed;
  return documentOf(*e);
}

std::optional<DocumentCache::Place> DocumentCache::placeOf(const host::fsutil::Root& r, const std::string& path) {
  // Declared outside the condition because rel may view its text until the parts are copied into
  // the Place.
  std::optional<std::string> slow;
  std::optional<std::string_view> rel = plainBelow(r.real(), path);
  if (!rel && (slow = r.relative(path))) rel = *slow;
  if (!rel || *rel == ".") return std::nullopt;
  const size_t slash = rel->rfind('/');
  Place p;
  p.dir = slash == std::string_view::npos ? std::string_view(".") : rel->substr(0, slash);
  p.name = slash == std::string_view::npos ? *rel : rel->substr(slash + 1);
  return p;
}

uint32_t DocumentCache::newCheck() {
  uint32_t slot;
  if (!freeChecks_.empty()) {
    slot = freeChecks_.back();
    freeChecks_.pop_back();
  } else {
    // Growing the array can move it, so a Check reference taken before this call must not be used
    // after it.
    slot = static_cast<uint32_t>(checks_.size());
    checks_.emplace_back();
  }
  checks_[slot] = Check{};
  checks_[slot].serial = ++serial_;
  return slot;
}

void DocumentCache::freeCheck(uint32_t slot) {
  // Serials given out start at 1, so 0 matches no recorded file.
  checks_[slot].serial = 0;
  freeChecks_.push_back(slot);
}

// The one stat of this call: the name, not followed, in its directory
// opened beneath the root. A link is never the same (it is read afresh,
// wherever it leads now).
bool DocumentCache::same(Check& c, int dir, const char* name, size_t limit) {
  // The size is tested against this read's limit, so an entry kept under a larger limit is not
  // confirmed for a smaller one.
  struct ::stat st;
  ++stats_;
  if (dir >= 0 && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= limit && identityOf(st) == c.id) {
    c.call = call_;
    return true;
  }
  return false;
}

DocumentCache::Entry* DocumentCache::current(const std::string& confine, const std::string& path,
                                             host::fsutil::ReadOptions& options, Status* failed) {
  options.origin = host::fsutil::Origin::kFound;
  // Cleared first, so that an answer from a kept entry leaves no value from an earlier read.
  if (options.openErrno) *options.openErrno = 0;
  if (options.stream) *options.stream = false;
  const host::fsutil::Root* r = root(confine);
  if (r == nullptr) {
    if (options.openErrno) *options.openErrno = EXDEV;
    *failed = Status::Plain(path + ": resolves outside the project");
    return nullptr;
  }
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    Check& c = checks_[it->second.check];
    if (c.call == call_) return &it->second;
    if (c.settled) {
      auto place = placeOf(*r, path);
      if (place && same(c, directory(place->dir), place->name.c_str(), options.limit)) return &it->second;
    }
  }

  // Taken before the read, so a change made while reading cannot count as settled.
  const int64_t start = nanos(now_());
  struct ::stat st {};
  options.opened = &st;
  ++reads_;
  auto bytes = host::fsutil::readBeneath(*r, path, options);
  // Freed whether or not the read succeeded: values built from the earlier read then fail their
  // serial test.
  if (it != entries_.end()) freeCheck(it->second.check);
  if (!bytes.ok()) {
    if (it != entries_.end()) entries_.erase(it);
    *failed = bytes.status();
    return nullptr;
  }
  if (it == entries_.end()) it = entries_.emplace(path, Entry{}).first;
  Entry& e = it->second;
  e.check = newCheck();
  Check& c = checks_[e.check];
  c.id = identityOf(st);
  // The comparison is strict: a file changed at 10 s and read at exactly 12 s is not settled, and
  // one nanosecond later it is.
  c.settled = std::max(c.id.mtime, c.id.ctime) + kSettleNanos < start;
  c.call = call_;
  e.doc = host::ParsedDocument{};
  e.parseError = Status::Ok();
  // Only the agent server keeps documents: its answers carry the reader's
  // errors as the reader gives them.
  if (auto parsed = host::parseDocument(path, *bytes, host::JsonErrors::kAsRead); parsed.ok()) {
    e.doc = std::move(*parsed);
  } else {
    e.parseError = parsed.status();
  }
  return &e;
}

// ---- values built from directories and files ----

void DocumentCache::Inputs::listed(const std::string& dir) {
  if (cache_ == nullptr) return;
  struct ::stat st;
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    keepable_ = false;
    return;
  }
  // Settled since before the build began: a later change moves its times.
  const Identity id = identityOf(st);
  // The exact opposite of the settled test for files, measured from the start of the build and not
  // from this stat.
  if (std::max(id.mtime, id.ctime) + kSettleNanos >= start_) keepable_ = false;
  dirs_.emplace_back(dir, id);
}

void DocumentCache::Inputs::used(const std::string& path) {
  if (cache_ != nullptr) cache_->used(*this, path);
}

DocumentCache::Inputs DocumentCache::begin(const std::string& confine, host::fsutil::ReadOptions options) {
  Inputs in;
  in.cache_ = this;
  in.confine_ = confine;
  in.limit_ = options.limit;
  in.start_ = nanos(now_());
  return in;
}

void DocumentCache::used(Inputs& inputs, const std::string& path) {
  auto it = entries_.find(path);
  // Uses only the root already opened in this call; a file not read or confirmed in it makes the
  // value unkeepable.
  const host::fsutil::Root* r = confine_ == inputs.confine_ && root_ && root_->ok() ? &root_->value() : nullptr;
  std::optional<Place> place;
  if (r == nullptr || it == entries_.end() || checks_[it->second.check].call != call_ ||
      !checks_[it->second.check].settled || !(place = placeOf(*r, path))) {
    inputs.keepable_ = false;
    return;
  }
  Inputs::File f;
  f.check = it->second.check;
  f.serial = checks_[f.check].serial;
  auto& dirs = inputs.dirsBelow_;
  // Searched from the back, where the directory of the previous file usually is. With three
  // directories and a match on the last, the index is 3 - 0 - 1 = 2.
  auto d = std::find(dirs.rbegin(), dirs.rend(), place->dir);
  if (d == dirs.rend()) {
    dirs.push_back(std::move(place->dir));
    f.dir = static_cast<uint32_t>(dirs.size() - 1);
  } else {
    f.dir = static_cast<uint32_t>(dirs.rend() - d - 1);
  }
  // An offset stays valid when the string grows or the inputs are moved, as a pointer might not.
  // After "a.yaml" and its NUL the next name starts at 7.
  f.name = static_cast<uint32_t>(inputs.names_.size());
  inputs.names_ += place->name;
  inputs.names_ += '\0';
  inputs.files_.push_back(f);
}

void DocumentCache::keep(const std::string& key, Inputs inputs, std::shared_ptr<const void> value) {
  if (!inputs.keepable_ || inputs.cache_ != this) {
    // A value that cannot be kept also removes the older one under its key.
    kept_.erase(key);
    return;
  }
  kept_.insert_or_assign(key, Kept{std::move(inputs), std::move(value), call_});
}

// Every directory has the identity it had, and every file is still the
// entry it was (looked at in this call: the one stat per file).
bool DocumentCache::unchanged(Kept& k) {
  for (const auto& [dir, was] : k.inputs.dirs_) {
    struct ::stat st;
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || identityOf(st) != was) {
      return false;
    }
  }
  if (root(k.inputs.confine_) == nullptr) return false;
  // -2 marks a directory not yet asked for, distinct from the -1 of one that could not be opened.
  std::vector<int> fds(k.inputs.dirsBelow_.size(), -2);
  for (const Inputs::File& f : k.inputs.files_) {
    Check& c = checks_[f.check];
    if (c.serial != f.serial) return false;  // read again, or dropped, since
    // Already confirmed or read in this call, so no second stat is taken.
    if (c.call == call_) continue;
    if (!c.settled) return false;
    if (fds[f.dir] == -2) fds[f.dir] = directory(k.inputs.dirsBelow_[f.dir]);
    if (!same(c, fds[f.dir], k.inputs.names_.data() + f.name, k.inputs.limit_)) return false;
  }
  return true;
}

std::shared_ptr<const void> DocumentCache::keptValue(const std::string& key) {
  auto it = kept_.find(key);
  if (it == kept_.end()) return nullptr;
  // Only the first lookup in a call verifies the inputs; later ones return the same value even if
  // a file changes meanwhile.
  if (it->second.call != call_) {
    if (!unchanged(it->second)) {
      kept_.erase(it);
      return nullptr;
    }
    it->second.call = call_;
  }
  return it->second.value;
}

}  // namespace quor::cli
