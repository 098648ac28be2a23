// The planned writer decides for each file before it writes any byte of
// it: what is there is looked at through its links (a link to a file is
// that file), read, compared with the planned bytes, and left alone when it
// already holds them, or differs and force is off. The write itself is
// the confined writer's, so that a link swapped in after the look leads
// nowhere. A run stops at its first refusal: the files before it stand,
// none after it is touched, and the report shows what was done.
#include "cli/core/planned_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "host/fsutil/atomic.h"
#include "host/fsutil/confined_join.h"
#include "host/fsutil/files.h"
#include "quorvane/base/text.h"

namespace quor::cli {

namespace fsutil = host::fsutil;

using quorvane::Object;
using quorvane::Status;
using quorvane::Value;

Object WriteOutcome::jsonValue() const {
  Object o = Object::New();
  o.Set("path", Value::String(path));
  o.Set("action", Value::String(action));
  return o;
}

WriteResult writeFiles(const std::string& root, const std::vector<FileWrite>& entries, bool force, bool dryRun,
                       const fsutil::Disk& disk) {
  WriteResult result;
  for (const FileWrite& e : entries) {
    auto joined = fsutil::safeJoin(root, e.path);
    if (!joined.ok()) {
      result.error = joined.status();
      return result;
    }
    std::string content = e.keepEOL ? e.content : quorvane::crlfToLF(e.content);
    mode_t mode = e.mode == 0 ? 0644 : e.mode;

    std::string_view action;
    struct stat st;
    if (int e = disk.statFollowing(*joined, &st); e != 0) {
      if (e != -ENOENT) {
        result.error = fsutil::osError("stat", *joined, -e);
        return result;
      }
      action = kCreated;
    } else if (!S_ISREG(st.st_mode)) {
      result.error = fsutil::notRegularTarget(*joined);
      return result;
    } else {
      auto old = fsutil::readRegularFile(*joined, fsutil::kReadLimit, nullptr, disk);
      if (old.ok() && *old == content) {
        action = kUnchanged;
      } else if (!force) {
        if (!old.ok()) {
          // Never written over unread: the user may not see what would be lost.
          result.error = old.status();
          return result;
        }
        action = kKept;
      } else {
        action = kOverwritten;
      }
    }
    std::string outcome(action);
    if (action == kCreated || action == kOverwritten) {
      if (dryRun) {
        outcome = "would be " + outcome;
      } else if (Status s = fsutil::writeFileBeneath(root, e.path, content, mode, "the project directory", disk);
                 !s.ok()) {
        result.error = s;
        return result;
      }
    }
    result.outcomes.push_back({e.path, std::move(outcome)});
  }
  return result;
}

std::string outcomeLines(const std::vector<WriteOutcome>& outcomes) {
  std::string text;
  for (const WriteOutcome& o : outcomes) {
    text += "  ";
    text += quorvane::padRight(o.action, 12);
    text += ' ';
    text += o.path;
    text += '\n';
  }
  return text;
}

}  // namespace quor::cli
