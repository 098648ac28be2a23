// Parsed project files kept by the agent server from one call to the next,
// so that a question about one ruleset does not read and parse every
// ruleset of the project again, while every answer stays exactly as
// current as a fresh read would make it.
//
// An entry holds the parsed document of one file read beneath the
// confinement root, under the file's identity when it was read: device,
// inode, size, modification time and change time (nanoseconds). It is used
// again only when, in a later call, the name is still a regular file below
// the root (not a link) with that same identity: one stat per file per
// call, through a descriptor of the file's directory opened beneath the
// root, so the stat looks at the file a fresh read would open. Within one
// call a file is looked at once; every later use in the call (the ruleset
// index, then the registry of a ruleset's siblings) gets the same document.
//
// A write that lands within the file system's timestamp tick of the read
// and keeps the size would keep the identity too. So a file changed (or
// whose status changed) less than kSettleNanos before it was read is parsed for
// that call only and read afresh at the next one; once a file has stood
// still for that long, any later change gives it a later time than the one
// recorded. The test assumes the clock and the file system's timestamps
// agree to within kSettleNanos (a file system whose clock runs behind ours by
// more, or a clock set back, can defeat it).
//
// Only successful reads are kept; a file that cannot be read is read, and
// fails, afresh every time, with its own error. Entries not used for
// kIdleCalls calls are dropped. One thread.
//
// What is built from the files of directories (the id index of the
// project's rulesets, the registry of a directory's rulesets) is kept too,
// and used again only while everything it was built from is unchanged:
// every directory listed for it still has the identity it had (a
// directory's modification and change times move whenever an entry is
// added, removed or renamed in it; one stat per directory per call), and
// every file read for it still is the kept entry it was built from (the one
// stat per file per call above). The same settling rule holds for the
// directories: one changed less than kSettleNanos before the build began makes
// the result good for that call only. What depends on more than entries
// and files (a link, whose target may change with neither) or on a file
// that could not be read is built afresh every time.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/fsutil/disk.h"
#include "host/fsutil/files.h"
#include "host/fsutil/root.h"
#include "host/yaml/document.h"
#include "quorvane/base/status.h"

namespace quor::cli {

class DocumentCache {
 public:
  // The wall clock the file system stamps files with.
  using Clock = std::function<struct timespec()>;

  static constexpr int64_t kSettleNanos = int64_t{2} * 1000 * 1000 * 1000;
  static constexpr uint64_t kIdleCalls = 64;

  explicit DocumentCache(Clock now = nullptr);
  DocumentCache(const DocumentCache&) = delete;
  DocumentCache& operator=(const DocumentCache&) = delete;

  // A new call: every entry is checked again at its first use in it. The
  // directories opened during the last call are closed.
  void beginCall();

  // The document of path below the confinement root confine, as
  // readBeneath(Root::Open(confine), path, options) and parseDocument give
  // it: the parse of the bytes read, or the read error (options.openErrno
  // and options.stream are set as that read sets them). The origin is
  // always kFound.
  quorvane::StatusOr<host::ParsedDocument> read(const std::string& confine, const std::string& path,
                                                host::fsutil::ReadOptions options);

 private:
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime = 0, ctime = 0;  // nanoseconds
    bool operator==(const Identity&) const = default;
  };
  // What the check of an entry reads and writes, in one array for all
  // entries, so that checking many files in a row touches few pages. A
  // slot is freed with its entry and given a new serial when used again.
  struct Check {
    Identity id;
    uint64_t call = 0;     // the call in which it was last checked
    uint64_t serial = 0;   // of the read (a new one for every read); 0: free
    bool settled = false;  // unchanged for kSettleNanos before it was read
  };
  struct Entry {
    uint32_t check = 0;  // its slot
    host::ParsedDocument doc;
    quorvane::Status parseError;  // when the bytes did not parse
  };
  // Where a file lies below the root: its directory relative to the root
  // ("." for the root itself) and its name there.
  struct Place {
    std::string dir, name;
  };

 public:
  // What a kept value was built from: begin one before listing the first
  // directory, note every directory listed after listing it and every file
  // read after reading it, then keep the value with them. One that no
  // cache began (the command line's) notes nothing.
  class Inputs {
   public:
    // A directory listed for the value (by its path, links followed, as it
    // was opened to be listed). Read after the listing: a change between
    // the two is one within kSettleNanos of the beginning, which keeps nothing.
    void listed(const std::string& dir);
    // A file read in this call for the value (DocumentCache::used).
    void used(const std::string& path);
    // The value depends on something no directory or file shows.
    void unkept() { keepable_ = false; }

   private:
    friend class DocumentCache;
    // The read a file's entry had (its slot and serial), and its place.
    struct File {
      uint32_t check = 0;
      uint64_t serial = 0;
      uint32_t dir = 0;   // in dirsBelow_
      uint32_t name = 0;  // offset in names_, ended by a NUL
    };
    DocumentCache* cache_ = nullptr;
    std::string confine_;
    size_t limit_ = 0;  // of the reads
    int64_t start_ = 0;
    bool keepable_ = true;
    std::vector<std::pair<std::string, Identity>> dirs_;  // listed, as they were
    std::vector<File> files_;
    std::vector<std::string> dirsBelow_;  // of the files, relative to the root
    std::string names_;
  };
  // Files are noted as read with options (their pointers unused) beneath
  // the confinement root confine.
  Inputs begin(const std::string& confine, host::fsutil::ReadOptions options);
  // A file read in this call through read(confine, path, ...) for the value.
  void used(Inputs& inputs, const std::string& path);
  // The value kept under key when everything it was built from is
  // unchanged in this call; else null (and it is dropped).
  template <class T>
  std::shared_ptr<const T> kept(const std::string& key) {
    return std::static_pointer_cast<const T>(keptValue(key));
  }
  void keep(const std::string& key, Inputs inputs, std::shared_ptr<const void> value);

  // The value kept under key in cache while everything it was built from is
  // unchanged; else build(inputs) builds it, noting in inputs (begun with
  // confine and options) what it lists and reads, and it is kept with them.
  // Without a cache (null: the command line) build runs every time and its
  // notes go nowhere, so that one building code serves both.
  template <class T, class Build>
  static std::shared_ptr<const T> keptOrBuilt(DocumentCache* cache, const std::string& key, const std::string& confine,
                                              const host::fsutil::ReadOptions& options, Build&& build) {
    if (cache != nullptr) {
      if (auto kept = cache->kept<T>(key)) return kept;
    }
    Inputs inputs = cache != nullptr ? cache->begin(confine, options) : Inputs();
    std::shared_ptr<const T> value = build(inputs);
    if (cache != nullptr) cache->keep(key, std::move(inputs), value);
    return value;
  }

  // For tests: stats taken and files read since the cache was made.
  uint64_t stats() const { return stats_; }
  uint64_t reads() const { return reads_; }

 private:
  static Identity identityOf(const struct ::stat& st);
  // The root of this call, opened at its first use; null when it cannot be.
  const host::fsutil::Root* root(const std::string& confine);
  // The directory rel (relative to the root) opened beneath it for this call;
  // -1 when it cannot be.
  int directory(const std::string& rel);
  quorvane::StatusOr<host::ParsedDocument> documentOf(const Entry& e) const;
  static std::optional<Place> placeOf(const host::fsutil::Root& r, const std::string& path);
  // Whether the file name in the directory dir (a descriptor) is still the
  // one c was read from (then c is checked in this call).
  bool same(Check& c, int dir, const char* name, size_t limit);
  uint32_t newCheck();
  void freeCheck(uint32_t slot);
  // The entry of path for this call as read() answers it: checked again at
  // its first use in the call, read when it has to be. Null when the read
  // fails (its error in *failed) or when there is no root.
  Entry* current(const std::string& confine, const std::string& path, host::fsutil::ReadOptions& options,
                 quorvane::Status* failed);
  struct Kept {
    Inputs inputs;
    std::shared_ptr<const void> value;
    uint64_t call = 0;  // the call in which it was last found unchanged
  };
  std::shared_ptr<const void> keptValue(const std::string& key);
  bool unchanged(Kept& k);

  Clock now_;
  uint64_t call_ = 1;
  std::unordered_map<std::string, Entry> entries_;
  std::vector<Check> checks_;
  std::vector<uint32_t> freeChecks_;
  std::map<std::string, Kept, std::less<>> kept_;
  uint64_t serial_ = 0;
  // This call's root and directories.
  std::string confine_;
  std::optional<quorvane::StatusOr<host::fsutil::Root>> root_;
  std::map<std::string, host::fsutil::Fd, std::less<>> dirs_;
  uint64_t stats_ = 0, reads_ = 0;
};

}  // namespace quor::cli
