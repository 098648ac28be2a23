// The store's operations, but for Accept, which acceptance.cc defines with
// the writing it does. Every operation stops at its first error; the
// refusals of create and Accept come before anything is changed on disk.
// A record is always saved in the directory of the id it was asked for
// (validated), never under the id the record itself holds: a hand-edited
// record cannot move the write elsewhere.
//
// Paths are checked by name first (TargetWithin, AllowedTarget: their
// texts are what callers see), and then used only through descriptors: the
// store directory is opened once per operation, everything in it beneath it
// without following any link, and every project file beneath a descriptor
// of the project root. A check and a later use can therefore not disagree about
// where a file lies.
#include "proposals/store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <set>

#include "host/fsutil/atomic.h"
#include "host/fsutil/confined_join.h"
#include "host/fsutil/directory_table.h"
#include "host/fsutil/files.h"
#include "host/fsutil/links.h"
#include "host/fsutil/lock.h"
#include "host/fsutil/path.h"
#include "host/fsutil/root.h"
#include "host/fsutil/temp_files.h"
#include "host/records/json_out.h"
#include "host/yaml/document.h"
#include "proposals/store_internal.h"
#include "quorvane/base/sha256.h"
#include "quorvane/base/text.h"

namespace quor::proposals {

namespace filepath = quor::host::filepath;
namespace fsutil = quor::host::fsutil;

using fsutil::Disk;
using fsutil::Fd;
using fsutil::osError;
using quorvane::Status;
using quorvane::StatusOr;

namespace {

constexpr std::string_view kRecord = "proposal.json";
// The record's temporary file, as writeFileAtomic would name it.
constexpr std::string_view kRecordTemp = ".proposal.json.*.tmp";
// A proposal made under its id's name before it takes the id's place, and
// the one it replaces on its way out: a directory of the store ("*" random
// digits) that List never shows, since no id begins with ".".
constexpr std::string_view kStagedDir = ".quor-proposal-*.tmp";
// Staged directories older than this were left by a process that was
// killed, and are removed (as the writers' own temporary files are).
constexpr time_t kStagedStaleAfter = 10 * 60;

std::string quoted(std::string_view s) { return quorvane::quote(s); }

// "(?i)\.(ruleset\.(ya?ml|json)|schema\.json)$", with ASCII letter case
// only (Unicode folding would also let "ſ" stand for "s").
bool proposableName(std::string_view target) {
  return !host::rulesetEnding(target).empty() || quorvane::endsWithFold(target, ".schema.json");
}

// Whether a failed open means that nothing is there.
bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

Status linkRefused(const std::string& path) {
  return Status::Plain(path + " is a link; the proposals store does not follow links");
}

// The record of a proposal directory open as propFd (path names it).
// nullopt text: there is no record.
StatusOr<std::optional<std::string>> readRecord(const StoreDir& store, int propFd, const std::string& path) {
  int fd = store.disk().openBeneath(propFd, kRecord, {.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY, .noLinks = true});
  if (fd == -ENOENT) return std::optional<std::string>();
  if (fd == -ELOOP) return linkRefused(path);
  if (fd < 0) return osError("open", path, -fd);
  auto data =
      fsutil::readOpened(fd, path, {.origin = fsutil::Origin::kFound, .directoryIsReadError = false}, store.disk());
  if (!data.ok()) return data.status();
  return std::optional<std::string>(std::move(*data));
}

// Refuses to remove the directory of a proposal unless it has the store's
// own shape: a directory holding nothing but a regular "proposal.json", a
// directory "files" and temporary files of the record. A missing directory
// is fine. So the store, however its directory is set, never removes what
// it did not make.
Status ownShape(const StoreDir& store, const std::string& dir, const std::string& id) {
  const Disk& disk = store.disk();
  struct stat st;
  if (int e = disk.stat(store.fd(), id, &st); e != 0) return e == -ENOENT ? Status::Ok() : osError("lstat", dir, -e);
  auto foreign = [&](const std::string& what) {
    return Status::Plain("proposal " + id + ": " + dir + " is not a proposal's directory (" + what +
                         "); it is left as it is");
  };
  if (!S_ISDIR(st.st_mode)) return foreign("it is not a directory");
  int fd = store.proposal(id, false);
  if (fd < 0) return osError("open", dir, -fd);
  Fd prop(fd);
  std::vector<std::string> names;
  if (int e = disk.listNames(prop.get(), &names); e != 0) return osError("open", dir, -e);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat entry;
    if (int e = disk.stat(prop.get(), name, &entry); e != 0) return osError("lstat", filepath::Join(dir, name), -e);
    const bool known = (name == kRecord && S_ISREG(entry.st_mode)) || (name == "files" && S_ISDIR(entry.st_mode)) ||
                       (fsutil::matchesTempPattern(name, kRecordTemp) && S_ISREG(entry.st_mode));
    if (!known) return foreign("it holds " + quoted(name));
  }
  return Status::Ok();
}

}  // namespace

bool isFinal(std::string_view status) { return status == kAccepted || status == kRejected; }

std::string cleanRel(std::string_view rel) { return filepath::Clean(quorvane::backslashToSlash(rel)); }

StatusOr<std::string> hashOf(const fsutil::Root& root, const std::string& rel, const std::string& path,
                             const std::function<bool()>& room, int* openErrno) {
  const int fd = fsutil::openWithRoom([&] { return root.open(rel, {.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY}); },
                                      [&] { return room && room(); });
  if (openErrno != nullptr) *openErrno = fd < 0 ? -fd : 0;
  if (fd < 0) {
    if (absent(-fd)) return std::string();
    if (fd == -EXDEV) return Status::Plain(path + ": resolves outside the project");
    return osError("open", path, -fd);
  }
  auto data =
      fsutil::readOpened(fd, path, {.origin = fsutil::Origin::kFound, .directoryIsReadError = false}, root.disk());
  if (!data.ok()) return data.status();
  return Hash(*data);
}

StatusOr<StoreDir> StoreDir::Open(const Store& s, bool create, bool* missing) {
  StoreDir d;
  d.disk_ = s.disk != nullptr ? s.disk : &fsutil::realDisk();
  if (missing != nullptr) *missing = false;
  int fd;
  if (s.confined) {
    auto root = fsutil::Root::Open(s.Root, *d.disk_);
    if (!root.ok()) return root.status();
    auto rel = root->relative(s.Dir);
    const Status outside = Status::Plain("proposals directory " + s.Dir + " resolves outside the project");
    if (!rel) return outside;
    fd = root->open(*rel, {.flags = O_RDONLY | O_DIRECTORY, .makeDirs = create});
    if (fd == -EXDEV) return outside;
  } else {
    if (create) QUOR_RETURN_IF_ERROR(fsutil::mkdirAll(s.Dir, 0755, *d.disk_));
    fd = d.disk_->openDirectory(s.Dir);
  }
  if (fd < 0) {
    if (fd == -ENOENT && missing != nullptr) {
      *missing = true;
      return d;
    }
    return osError(create ? "mkdir" : "open", s.Dir, -fd);
  }
  d.fd_ = Fd(fd);
  return d;
}

Status StoreDir::lock(const Store& s) const {
  return fsutil::lockWithin(*disk_, fd_.get(), s.Dir, "the proposals store " + s.Dir, s.lockWaitMillis);
}

int StoreDir::proposal(std::string_view id, bool create) const {
  return disk_->openBeneath(fd_.get(), id, {.flags = O_RDONLY | O_DIRECTORY, .makeDirs = create, .noLinks = true});
}

Status saveRecord(const StoreDir& store, int propFd, const std::string& dir, const Proposal& proposal) {
  quor::host::JsonOptions options;
  options.indent = "  ";
  options.escapeHTML = true;
  auto text = quor::host::encodeJSON(proposalValue(proposal), options);
  if (!text.ok()) return text.status();
  text->push_back('\n');
  return fsutil::replaceAt(store.disk(), propFd, dir, kRecord, kRecordTemp, *text, 0644, fsutil::RenameMode::kReplace,
                           true);
}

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
  // The library fails only when it cannot allocate. The empty text is then
  // the hash of no file's content: a target is taken as changed, and a
  // rename that creates refuses a file that exists.
  auto hex = quorvane::sha256Hex(bytes);
  return hex.ok() ? *hex : std::string();
}

StatusOr<std::string> TargetWithin(const std::string& root, std::string_view rel) {
  return fsutil::joinBelow(
      root, rel,
      {": a proposed path must be relative to the project", " leaves the project", " resolves outside the project"},
      true);
}

std::string conflictText(const std::vector<std::string>& paths) {
  return "changed since the proposal was made: " + quorvane::join(paths, ", ") + " (review them; --force overwrites)";
}

std::string Store::proposalDir(std::string_view id) const { return filepath::Join(Dir, id); }

StatusOr<std::string> Store::AllowedTarget(std::string_view rel) const {
  auto target = TargetWithin(Root, rel);
  if (!target.ok()) return target.status();
  const std::string cleaned = cleanRel(rel);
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
  const std::string rules = RulesDir.empty() ? filepath::Join(Root, "rules") : RulesDir;
  if (!filepath::Contains(rules, *target)) {
    return Status::Plain(quoted(rel) + ": a proposal may only write under the rules directory (" + rules + ")");
  }
  if (filepath::Contains(Dir, *target)) return Status::Plain(quoted(rel) + " is inside the proposals directory");
  return target;
}

Status Store::Create(Proposal& proposal, const Contents& files) const { return create(proposal, files, true); }

Status Store::CreateNew(Proposal& proposal, const Contents& files) const { return create(proposal, files, false); }

Status DistinctTargets::add(const std::string& path) {
  auto [it, fresh] = byCleaned_.emplace(cleanRel(path), path);
  if (!fresh) return Status::Plain(quoted(it->second) + " and " + quoted(path) + " name the same file");
  return Status::Ok();
}

namespace {

// A proposal of the id that is stored already may be replaced only when
// it is undecided and replace is set. A record that is there but cannot be
// read or decoded may be a decided proposal: it is never replaced.
Status mayReplace(const StoreDir& store, const std::string& id, const std::string& dir, bool replace) {
  auto unreadable = [&](const Status& why) {
    return Status::Plain("proposal " + id + " exists but cannot be read: " + why.text());
  };
  const int fd = store.proposal(id, false);
  if (fd == -ELOOP) return unreadable(linkRefused(dir));
  if (fd < 0) return absent(-fd) ? Status::Ok() : unreadable(osError("open", dir, -fd));
  Fd prop(fd);
  auto record = readRecord(store, prop.get(), filepath::Join(dir, kRecord));
  if (!record.ok()) return unreadable(record.status());
  if (!record->has_value()) return Status::Ok();
  auto stored = decodeProposal(**record);
  if (!stored.ok()) return unreadable(stored.status());
  if (isFinal(stored->Status)) {
    return Status::Plain("proposal " + id + " was already " + stored->Status + "; propose under a new id");
  }
  if (!replace) {
    return Status::Plain("proposal " + id + " exists; propose under a new id (a reviewed proposal is never replaced)");
  }
  return Status::Ok();
}

// What each target holds now (its hash, by the path as given), once every
// path is allowed and no two name the same file.
StatusOr<std::map<std::string, std::string>> targetHashes(const Store& s, const Disk& disk, const Contents& files) {
  auto root = fsutil::Root::Open(s.Root, disk);
  if (!root.ok()) return root.status();
  DistinctTargets distinct;
  std::map<std::string, std::string> before;
  for (const auto& [path, content] : files) {
    auto allowed = s.AllowedTarget(path);
    if (!allowed.ok()) return allowed.status();
    QUOR_RETURN_IF_ERROR(distinct.add(path));
    auto hash = hashOf(*root, cleanRel(path), *allowed);
    if (!hash.ok()) return Status::Plain(quoted(path) + " exists but cannot be read: " + hash.status().text());
    before[path] = std::move(*hash);
  }
  return before;
}

// The copy of one proposed file, below "files" of the proposal directory
// open as propFd (copy names it). Written straight: only a record names it.
Status writeCopy(const Disk& disk, int propFd, const std::string& rel, const std::string& copy,
                 std::string_view content) {
  int fd = disk.openBeneath(
      propFd, "files/" + rel,
      {.flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, .mode = 0644, .makeDirs = true, .noLinks = true});
  if (fd == -ELOOP) return linkRefused(copy);
  if (fd < 0) return osError("open", copy, -fd);
  Fd out(fd);
  struct stat st;
  if (int e = disk.stat(out.get(), "", &st); e != 0) return osError("stat", copy, -e);
  if (!S_ISREG(st.st_mode)) return Status::Plain(copy + ": not a regular file");
  if (int e = disk.write(out.get(), content); e != 0) return osError("write", copy, -e);
  if (int e = out.reset(); e != 0) return osError("close", copy, -e);
  return Status::Ok();
}

// Removes the staged directories that a killed process left in the store:
// those of the store's own pattern, older than ten minutes. Failures are
// ignored (the next create tries again).
void removeStaleStaged(const StoreDir& store, const std::string& storeDir) {
  std::vector<std::string> names;
  if (store.disk().listNames(store.fd(), &names) != 0) return;
  const time_t now = ::time(nullptr);
  for (const std::string& name : names) {
    if (!fsutil::matchesTempPattern(name, kStagedDir)) continue;
    struct stat st;
    if (store.disk().stat(store.fd(), name, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (now - st.st_mtime <= kStagedStaleAfter) continue;
    std::string failed;
    (void)fsutil::removeAllAt(store.disk(), store.fd(), storeDir, name, &failed);
  }
}

// A name of the staged-directory pattern that nothing in the store holds.
StatusOr<std::string> freeStagedName(const StoreDir& store, const std::string& storeDir) {
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<uint64_t>(::getpid())};
  const size_t star = kStagedDir.find('*');
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kStagedDir.substr(0, star)) + std::to_string(static_cast<uint32_t>(rng())) +
                       std::string(kStagedDir.substr(star + 1));
    struct stat st;
    const int e = store.disk().stat(store.fd(), name, &st);
    if (e == -ENOENT) return name;
    if (e != 0) return osError("lstat", filepath::Join(storeDir, name), -e);
  }
  return osError("mkdir", filepath::Join(storeDir, std::string(kStagedDir)), EEXIST);
}

// A proposal being made: its directory under a staged name until commit
// puts it in the id's place, removed with what it holds when the create
// fails before that. From the moment it exists the staged name is
// registered as a tree for the termination handler, which removes what
// that name holds when the signal comes: before the commit the new
// proposal (the create is undone), after an exchange the old one (the
// create is finished), and after a plain rename nothing.
class StagedProposal {
 public:
  StagedProposal(const StoreDir& store, std::string storeDir) : store_(store), storeDir_(std::move(storeDir)) {}
  // The registration goes after the removal (members after the body): a
  // signal during the removal finishes it.
  ~StagedProposal() {
    if (!name_.empty()) {
      std::string failed;
      (void)fsutil::removeAllAt(store_.disk(), store_.fd(), storeDir_, name_, &failed);
    }
  }
  StagedProposal(const StagedProposal&) = delete;
  StagedProposal& operator=(const StagedProposal&) = delete;

  // Makes the staged directory; its descriptor is fd().
  Status make() {
    auto name = freeStagedName(store_, storeDir_);
    if (!name.ok()) return name.status();
    // No signal between the directory's making and its registration.
    fsutil::DeferTermination deferred;
    const int made = store_.proposal(*name, true);
    if (made < 0) return osError("mkdir", filepath::Join(storeDir_, *name), -made);
    registered_ = fsutil::TempFile(store_.fd(), *name, fsutil::TempFile::Kind::kTree);
    name_ = std::move(*name);
    fd_ = Fd(made);
    return Status::Ok();
  }
  int fd() const { return fd_.get(); }
  std::string path() const { return filepath::Join(storeDir_, name_); }

  // Puts the staged directory in the place of id's: the two trade places
  // when id's exists (the old one then goes), else the staged one takes the
  // name. Where the file system cannot exchange two names, the old one is
  // renamed away first and put back when the new one cannot take its place.
  // Either way id names the old proposal or the new one, whole.
  Status commit(const std::string& id, const std::string& idPath) {
    const Disk& disk = store_.disk();
    const int store = store_.fd();
    struct stat st;
    const int there = disk.stat(store, id, &st);
    if (there != 0 && there != -ENOENT) return osError("lstat", idPath, -there);
    if (there == -ENOENT) {
      if (int e = disk.rename(store, name_, store, id, fsutil::RenameMode::kNoReplace); e != 0) {
        return osError("rename", path() + " " + idPath, -e);
      }
      // The staged name holds nothing any more: a signal until the
      // registration goes finds nothing to remove.
      registered_.release();
      name_.clear();
      return Status::Ok();
    }
    int e = disk.rename(store, name_, store, id, fsutil::RenameMode::kExchange);
    if (e == -EINVAL) {
      auto retired = freeStagedName(store_, storeDir_);
      if (!retired.ok()) return retired.status();
      // Between the two renames the id names nothing, and the handler would
      // remove the new proposal while the old one waits under its retired
      // name: no signal comes in between. After them the registration
      // names the old proposal, which goes.
      fsutil::DeferTermination deferred;
      if ((e = disk.rename(store, id, store, *retired, fsutil::RenameMode::kNoReplace)) != 0) {
        return osError("rename", idPath + " " + filepath::Join(storeDir_, *retired), -e);
      }
      if ((e = disk.rename(store, name_, store, id, fsutil::RenameMode::kNoReplace)) != 0) {
        (void)disk.rename(store, *retired, store, id, fsutil::RenameMode::kNoReplace);
        return osError("rename", path() + " " + idPath, -e);
      }
      registered_ = fsutil::TempFile(store, *retired, fsutil::TempFile::Kind::kTree);
      name_ = std::move(*retired);  // the old proposal, removed by the destructor
      return Status::Ok();
    }
    if (e != 0) return osError("rename", path() + " " + idPath, -e);
    // The staged name now holds the old proposal, which the destructor
    // removes (and the handler, should a signal come first).
    return Status::Ok();
  }

 private:
  const StoreDir& store_;
  std::string storeDir_;
  std::string name_;
  Fd fd_;
  fsutil::TempFile registered_;  // the staged name, while it holds a proposal
};

// The copies of every file in the staged directory, and the proposal's
// Files as they will be recorded (dir: the id's directory, for messages).
Status stageCopies(const StoreDir& store, const StagedProposal& staged, const std::string& dir, Proposal& proposal,
                   const Contents& files, const std::map<std::string, std::string>& before) {
  const std::string filesDir = filepath::Join(dir, "files");
  std::vector<File> rebuilt;
  for (const auto& [path, content] : files) {
    File f;
    f.Path = cleanRel(path);
    f.Before = before.at(path);
    auto copy = TargetWithin(filesDir, path);
    if (!copy.ok()) return copy.status();
    QUOR_RETURN_IF_ERROR(writeCopy(store.disk(), staged.fd(), f.Path, *copy, content));
    for (const File& given : proposal.Files) {
      if (given.Path == path) {
        f.Problems = given.Problems;
        f.Notes = given.Notes;
        break;
      }
    }
    rebuilt.push_back(std::move(f));
  }
  proposal.Files = std::move(rebuilt);
  return Status::Ok();
}

}  // namespace

// Three phases: the targets are checked (the stored proposal of the id
// may be replaced, every path is allowed, each target's bytes are hashed,
// the id's directory has the store's own shape), the copies and the record
// that names them are staged in a directory of their own, and that one is
// committed: it takes the id's place whole, so a create that fails leaves
// the proposal it would have replaced as it was.
Status Store::create(Proposal& proposal, const Contents& files, bool replace) const {
  const std::string& id = proposal.ID;
  if (!ValidID(id)) {
    return Status::Plain("proposal id " + quoted(id) +
                         ": use lower-case letters, digits, '.', '_' and '-' (at most 80)");
  }
  if (files.empty()) return Status::Plain("a proposal needs at least one file");
  auto store = StoreDir::Open(*this, true);
  if (!store.ok()) return store.status();
  QUOR_RETURN_IF_ERROR(store->lock(*this));

  const std::string dir = proposalDir(id);
  QUOR_RETURN_IF_ERROR(mayReplace(*store, id, dir, replace));
  auto before = targetHashes(*this, store->disk(), files);
  if (!before.ok()) return before.status();
  QUOR_RETURN_IF_ERROR(ownShape(*store, dir, id));

  removeStaleStaged(*store, Dir);
  StagedProposal staged(*store, Dir);
  QUOR_RETURN_IF_ERROR(staged.make());
  QUOR_RETURN_IF_ERROR(stageCopies(*store, staged, dir, proposal, files, *before));

  const bool problems =
      std::any_of(proposal.Files.begin(), proposal.Files.end(), [](const File& f) { return !f.Problems.empty(); });
  proposal.Status = std::string(problems ? kInvalid : kPending);
  if (!proposal.Created.set()) proposal.Created = nowUTC();
  QUOR_RETURN_IF_ERROR(saveRecord(*store, staged.fd(), staged.path(), proposal));
  return staged.commit(id, dir);
}

StatusOr<Opened> getIn(const Store& s, const StoreDir& store, std::string_view id) {
  const std::string name(id);
  const std::string dir = filepath::Join(s.Dir, name);
  const std::string path = filepath::Join(dir, kRecord);
  auto none = [&] { return Status::Plain("no proposal " + quoted(id) + " in " + s.Dir); };
  if (store.missing()) return none();
  int fd = store.proposal(id, false);
  if (fd == -ENOENT) return none();
  if (fd == -ELOOP) return linkRefused(dir);
  if (fd < 0) return osError("open", path, -fd);
  Opened o{Proposal(), Fd(fd)};
  auto record = readRecord(store, o.dir.get(), path);
  if (!record.ok()) return record.status();
  if (!record->has_value()) return none();
  auto p = decodeProposal(**record);
  if (!p.ok()) return Status::Wrap("proposal " + name, p.status());
  o.proposal = std::move(*p);
  return o;
}

StatusOr<std::string> contentIn(const Store& s, const StoreDir& store, int propFd, std::string_view id,
                                std::string_view path, const std::function<bool()>& room) {
  auto copy = TargetWithin(filepath::Join({s.Dir, id, "files"}), path);
  if (!copy.ok()) return copy.status();
  const std::string rel = "files/" + cleanRel(path);
  const fsutil::OpenHow how{.flags = O_RDONLY | O_NONBLOCK | O_NOCTTY, .noLinks = true};
  const int fd =
      fsutil::openWithRoom([&] { return store.disk().openBeneath(propFd, rel, how); }, [&] { return room && room(); });
  if (fd == -ELOOP) return linkRefused(*copy);
  if (fd < 0) return osError("open", *copy, -fd);
  return fsutil::readOpened(fd, *copy, {.origin = fsutil::Origin::kFound, .directoryIsReadError = false}, store.disk());
}

StatusOr<StoreDir> lockedForDecision(const Store& s, std::string_view id) {
  if (!ValidID(id)) return Status::Plain("no proposal " + quoted(id));
  bool missing = false;
  auto store = StoreDir::Open(s, false, &missing);
  if (!store.ok()) return store.status();
  if (missing) return Status::Plain("no proposal " + quoted(id) + " in " + s.Dir);
  QUOR_RETURN_IF_ERROR(store->lock(s));
  return store;
}

StatusOr<Proposal> Store::Get(std::string_view id) const {
  if (!ValidID(id)) return Status::Plain("no proposal " + quoted(id));
  bool missing = false;
  auto store = StoreDir::Open(*this, false, &missing);
  if (!store.ok()) return store.status();
  auto got = getIn(*this, *store, id);
  if (!got.ok()) return got.status();
  return std::move(got->proposal);
}

StatusOr<std::string> Store::Content(std::string_view id, std::string_view path) const {
  if (!ValidID(id)) return Status::Plain("no proposal " + quoted(id));
  auto copy = TargetWithin(filepath::Join({Dir, id, "files"}), path);
  if (!copy.ok()) return copy.status();
  bool missing = false;
  auto store = StoreDir::Open(*this, false, &missing);
  if (!store.ok()) return store.status();
  if (missing) return osError("open", *copy, ENOENT);
  int fd = store->proposal(id, false);
  if (fd == -ELOOP) return linkRefused(proposalDir(id));
  if (fd < 0) return osError("open", *copy, -fd);
  Fd prop(fd);
  return contentIn(*this, *store, prop.get(), id, path);
}

StatusOr<std::vector<Proposal>> Store::List(std::string_view status) const {
  std::vector<Proposal> out;
  bool missing = false;
  auto store = StoreDir::Open(*this, false, &missing);
  if (!store.ok()) return store.status();
  if (missing) return out;
  std::vector<std::string> names;
  if (int e = store->disk().listNames(store->fd(), &names); e != 0) return osError("open", Dir, -e);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st;
    if (!ValidID(name) || store->disk().stat(store->fd(), name, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto p = getIn(*this, *store, name);
    if (!p.ok()) continue;
    if (!status.empty() && p->proposal.Status != status) continue;
    out.push_back(std::move(p->proposal));
  }
  std::stable_sort(out.begin(), out.end(), [](const Proposal& a, const Proposal& b) {
    if (b.Created < a.Created) return true;
    if (a.Created < b.Created) return false;
    return a.ID < b.ID;
  });
  return out;
}

StatusOr<Proposal> Store::Reject(std::string_view id, std::string_view reason) const {
  auto store = lockedForDecision(*this, id);
  if (!store.ok()) return store.status();
  auto got = getIn(*this, *store, id);
  if (!got.ok()) return got.status();
  Proposal p = std::move(got->proposal);
  if (isFinal(p.Status)) return Status::Plain("proposal " + std::string(id) + " was already " + p.Status);
  p.Decided = nowUTC();
  p.Status = std::string(kRejected);
  p.Reason = std::string(reason);
  QUOR_RETURN_IF_ERROR(saveRecord(*store, got->dir.get(), proposalDir(id), p));
  return p;
}

}  // namespace quor::proposals
