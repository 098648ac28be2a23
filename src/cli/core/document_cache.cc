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

struct timespec realtime() {
  struct timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

}  // namespace

DocumentCache::DocumentCache(Clock now) : now_(now ? std::move(now) : Clock(realtime)) {}

DocumentCache::Identity DocumentCache::identityOf(const struct ::stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

void DocumentCache::beginCall() {
  ++call_;
  dirs_.clear();
  root_.reset();
  if (call_ % kIdleCalls == 0) {
    std::erase_if(entries_, [this](const auto& item) { return item.second.call + kIdleCalls < call_; });
  }
}

const host::fsutil::Root* DocumentCache::root(const std::string& confine) {
  if (confine != confine_) {
    dirs_.clear();
    root_.reset();
    confine_ = confine;
  }
  if (!root_) root_.emplace(host::fsutil::Root::Open(confine));
  return root_->ok() ? &root_->value() : nullptr;
}

int DocumentCache::directory(const std::string& rel) {
  if (rel == ".") return root_->value().fd();
  auto it = dirs_.find(rel);
  if (it == dirs_.end()) {
    it = dirs_.emplace(rel, host::fsutil::Fd(root_->value().open(rel, {.flags = O_PATH | O_DIRECTORY}))).first;
  }
  return it->second.get();
}

StatusOr<host::ParsedDocument> DocumentCache::answer(const Entry& e) const {
  if (!e.parseError.ok()) return e.parseError;
  return e.doc;
}

StatusOr<host::ParsedDocument> DocumentCache::read(const std::string& confine, const std::string& path,
                                                   host::fsutil::ReadOptions options) {
  options.origin = host::fsutil::Origin::kFound;
  if (options.openErrno) *options.openErrno = 0;
  if (options.stream) *options.stream = false;
  const host::fsutil::Root* r = root(confine);
  if (r == nullptr) {
    if (options.openErrno) *options.openErrno = EXDEV;
    return Status::Plain(path + ": resolves outside the project");
  }
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.call == call_) return answer(it->second);
  if (it != entries_.end() && it->second.settled) {
    // The one stat of this call: the name, not followed, in its directory
    // opened beneath the root. A link is read afresh (wherever it leads now).
    if (auto rel = r->relative(path); rel && *rel != ".") {
      int dir = directory(host::filepath::Dir(*rel));
      struct ::stat st;
      ++stats_;
      if (dir >= 0 && ::fstatat(dir, host::filepath::Base(*rel).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= options.limit &&
          identityOf(st) == it->second.id) {
        it->second.call = call_;
        return answer(it->second);
      }
    }
  }

  const int64_t start = nanos(now_());
  struct ::stat st{};
  options.opened = &st;
  ++reads_;
  auto bytes = host::fsutil::readBeneath(*r, path, options);
  if (!bytes.ok()) {
    if (it != entries_.end()) entries_.erase(it);
    return bytes.status();
  }
  Entry e;
  e.id = identityOf(st);
  e.settled = std::max(e.id.mtime, e.id.ctime) + kSettleNanos < start;
  e.call = call_;
  if (auto parsed = host::parseDocument(path, *bytes); parsed.ok()) {
    e.doc = std::move(*parsed);
  } else {
    e.parseError = parsed.status();
  }
  Entry& kept = entries_.insert_or_assign(path, std::move(e)).first->second;
  return answer(kept);
}

}  // namespace quor::cli
