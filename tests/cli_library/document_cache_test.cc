// The agent server's cache of parsed project files: a file is read once per
// call and not again while it stays the same file with the same size and
// times; every change a fresh read would see is seen, also one that keeps
// the size and lands within the timestamp tick of the read; and a name that
// now leads out of the root is never answered from the cache. Values built
// from a directory's files are kept under the same rule, and also follow
// every entry added, removed or renamed in the directory.
#include "cli/core/document_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "host/fsutil/links.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

struct timespec inAnHour() {
  struct timespec t {};
  ::clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += 3600;
  return t;
}

// The first member's value of a parsed document, or the read error.
std::string first(const quorvane::StatusOr<host::ParsedDocument>& doc) {
  if (!doc.ok()) return "error: " + doc.status().text();
  const quorvane::Value* v = doc->value.asObject().find("a");
  return v && v->isString() ? std::string(v->asString()) : "?";
}

// Sets a file's modification time back to the given one.
void setMtime(const std::string& path, const struct timespec& mtime) {
  struct timespec times[2] = {{0, UTIME_OMIT}, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtimeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

// The file as if it had stood still for an hour (its change time stays).
void age(const std::string& path) {
  struct timespec old = mtimeOf(path);
  old.tv_sec -= 3600;
  setMtime(path, old);
}

struct Fixture {
  quortest::TempDir t;
  std::string root;
  std::string file;
  Fixture() {
    t.write("p/rules/x.ruleset.yaml", "a: one\n");
    auto real = host::fsutil::EvalSymlinks(t.at("p"));
    root = real.ok() ? *real : t.at("p");
    file = root + "/rules/x.ruleset.yaml";
  }
};

TEST(DocumentCacheTest, AFileIsReadOncePerCallAndNotAgainWhileItIsTheSame) {
  Fixture f;
  DocumentCache cache(inAnHour);
  EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
  EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
  EXPECT_EQ(cache.reads(), 1u);
  EXPECT_EQ(cache.stats(), 0u);
  for (int call = 0; call < 3; ++call) {
    cache.beginCall();
    EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
    EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
  }
  EXPECT_EQ(cache.reads(), 1u);
  EXPECT_EQ(cache.stats(), 3u);  // one per call
}

// Each change is made after the first read, then the next call must see it.
TEST(DocumentCacheTest, EveryChangeIsSeenAtTheNextCall) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"longer", [](Fixture& f) { f.t.write("p/rules/x.ruleset.yaml", "a: three\n"); }, "three"},
      {"same size, the modification time set back",
       [](Fixture& f) {
         struct timespec before = mtimeOf(f.file);
         f.t.write("p/rules/x.ruleset.yaml", "a: two\n");
         setMtime(f.file, before);
       },
       "two"},
      {"replaced by another file of the same size and times",
       [](Fixture& f) {
         struct timespec before = mtimeOf(f.file);
         f.t.write("p/rules/new", "a: owt\n");
         setMtime(f.root + "/rules/new", before);
         std::filesystem::rename(f.root + "/rules/new", f.file);
       },
       "owt"},
      {"a link inside the root to a file with other content",
       [](Fixture& f) {
         f.t.write("p/other.yaml", "a: via\n");
         std::filesystem::remove(f.file);
         f.t.link("../other.yaml", "p/rules/x.ruleset.yaml");
       },
       "via"},
      {"removed", [](Fixture& f) { std::filesystem::remove(f.file); },
       "error: open " + std::string("{file}") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    age(f.file);
    DocumentCache cache(inAnHour);
    EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
    // The change gets a change time of its own, past the timestamp tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.change(f);
    cache.beginCall();
    std::string want = c.want;
    if (auto at = want.find("{file}"); at != std::string::npos) want.replace(at, 6, f.file);
    EXPECT_EQ(first(cache.read(f.root, f.file, {})), want);
  }
}

// With the real clock: a file written just now is read afresh at every
// call, so a write within the same tick that keeps size and times is seen.
TEST(DocumentCacheTest, AFileChangedJustBeforeItWasReadIsReadAgain) {
  Fixture f;
  DocumentCache cache;
  EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
  cache.beginCall();
  EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
  EXPECT_EQ(cache.reads(), 2u);  // not yet trusted: read again, though unchanged
  struct timespec before = mtimeOf(f.file);
  f.t.write("p/rules/x.ruleset.yaml", "a: two\n");
  setMtime(f.file, before);
  cache.beginCall();
  EXPECT_EQ(first(cache.read(f.root, f.file, {})), "two");
  EXPECT_EQ(cache.reads(), 3u);
}

TEST(DocumentCacheTest, ANameThatNowLeadsOutOfTheRootIsRefused) {
  Fixture f;
  age(f.file);
  DocumentCache cache(inAnHour);
  EXPECT_EQ(first(cache.read(f.root, f.file, {})), "one");
  // The same file, hard-linked outside the root, and the name a link to it.
  ASSERT_EQ(::link(f.file.c_str(), f.t.at("outside.yaml").c_str()), 0);
  std::filesystem::remove(f.file);
  f.t.link(f.t.at("outside.yaml"), "p/rules/x.ruleset.yaml");
  cache.beginCall();
  int openErrno = 0;
  EXPECT_EQ(first(cache.read(f.root, f.file, {.openErrno = &openErrno})),
            "error: " + f.file + ": resolves outside the project");
  EXPECT_EQ(openErrno, EXDEV);
}

TEST(DocumentCacheTest, ParseErrorsAndReadErrorsAreThoseOfAFreshRead) {
  Fixture f;
  f.t.write("p/rules/bad.ruleset.yaml", "a: [\n");
  f.t.mkdir("p/rules/dir.ruleset.yaml");
  DocumentCache cache(inAnHour);
  auto bad = cache.read(f.root, f.root + "/rules/bad.ruleset.yaml", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().text().rfind("yaml: line ", 0), 0u) << bad.status().text();
  auto dir = cache.read(f.root, f.root + "/rules/dir.ruleset.yaml", {.directoryIsReadError = false});
  EXPECT_EQ(first(dir), "error: " + f.root + "/rules/dir.ruleset.yaml: not a regular file");
  EXPECT_EQ(first(cache.read(f.t.path() + "/missing", f.file, {})),
            "error: " + f.file + ": resolves outside the project");
}

// A value built as the agent server builds the id index and a registry:
// the directory listed, then every file of it read; here the first values
// of its files, in byte order of their names.
struct Built {
  std::string root, dir;
  // The value kept from an earlier call, or one built (and kept) now.
  std::string get(DocumentCache& cache, bool* reused = nullptr) {
    if (auto kept = cache.kept<std::string>("files")) {
      if (reused) *reused = true;
      return *kept;
    }
    if (reused) *reused = false;
    DocumentCache::Inputs inputs = cache.begin(root, {});
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    inputs.listed(dir);
    std::string value;
    for (const std::string& name : names) {
      value += name + "=" + first(cache.read(root, dir + "/" + name, {})) + " ";
      cache.used(inputs, dir + "/" + name);
    }
    cache.keep("files", std::move(inputs), std::make_shared<const std::string>(value));
    return value;
  }
};

// Every file and the directory as if they had stood still for an hour
// (with the clock an hour ahead, their change times are old as well).
void ageAll(Fixture& f) {
  for (const auto& e : std::filesystem::directory_iterator(f.root + "/rules")) age(e.path().string());
  age(f.root + "/rules");
}

TEST(DocumentCacheTest, AKeptValueIsUsedAgainWithOneStatPerFileWhileNothingChanged) {
  Fixture f;
  f.t.write("p/rules/y.ruleset.yaml", "a: why\n");
  ageAll(f);
  DocumentCache cache(inAnHour);
  Built b{f.root, f.root + "/rules"};
  bool reused = true;
  EXPECT_EQ(b.get(cache, &reused), "x.ruleset.yaml=one y.ruleset.yaml=why ");
  EXPECT_FALSE(reused);
  for (int call = 0; call < 3; ++call) {
    cache.beginCall();
    EXPECT_EQ(b.get(cache, &reused), "x.ruleset.yaml=one y.ruleset.yaml=why ");
    EXPECT_TRUE(reused);
    EXPECT_EQ(b.get(cache, &reused), "x.ruleset.yaml=one y.ruleset.yaml=why ");  // again in the call: no stat
  }
  EXPECT_EQ(cache.reads(), 2u);
  EXPECT_EQ(cache.stats(), 6u);  // two files, three calls
}

// Each change is made after the value was built; the next call must build
// it afresh and see the change.
TEST(DocumentCacheTest, AKeptValueFollowsEveryChangeOfItsFilesAndDirectory) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"same size, the modification time set back",
       [](Fixture& f) {
         struct timespec before = mtimeOf(f.file);
         f.t.write("p/rules/x.ruleset.yaml", "a: two\n");
         setMtime(f.file, before);
       },
       "x.ruleset.yaml=two y.ruleset.yaml=why "},
      {"a file added", [](Fixture& f) { f.t.write("p/rules/w.ruleset.yaml", "a: new\n"); },
       "w.ruleset.yaml=new x.ruleset.yaml=one y.ruleset.yaml=why "},
      {"a file added, the directory's modification time set back",
       [](Fixture& f) {
         struct timespec before = mtimeOf(f.root + "/rules");
         f.t.write("p/rules/w.ruleset.yaml", "a: new\n");
         setMtime(f.root + "/rules", before);
       },
       "w.ruleset.yaml=new x.ruleset.yaml=one y.ruleset.yaml=why "},
      {"a file removed", [](Fixture& f) { std::filesystem::remove(f.root + "/rules/y.ruleset.yaml"); },
       "x.ruleset.yaml=one "},
      {"a file renamed over another of the same size and times",
       [](Fixture& f) {
         setMtime(f.root + "/rules/y.ruleset.yaml", mtimeOf(f.file));
         std::filesystem::rename(f.root + "/rules/y.ruleset.yaml", f.file);
       },
       "x.ruleset.yaml=why "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.t.write("p/rules/y.ruleset.yaml", "a: why\n");
    ageAll(f);
    DocumentCache cache(inAnHour);
    Built b{f.root, f.root + "/rules"};
    EXPECT_EQ(b.get(cache), "x.ruleset.yaml=one y.ruleset.yaml=why ");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.change(f);
    cache.beginCall();
    bool reused = true;
    EXPECT_EQ(b.get(cache, &reused), c.want);
    EXPECT_FALSE(reused);
  }
}

// With the real clock: a directory or file changed just now keeps nothing,
// so a change within the same tick that keeps every time is seen.
TEST(DocumentCacheTest, NothingIsKeptFromADirectoryChangedJustBeforeTheBuild) {
  Fixture f;
  age(f.file);
  DocumentCache cache;
  Built b{f.root, f.root + "/rules"};
  EXPECT_EQ(b.get(cache), "x.ruleset.yaml=one ");
  cache.beginCall();
  bool reused = true;
  EXPECT_EQ(b.get(cache, &reused), "x.ruleset.yaml=one ");
  EXPECT_FALSE(reused);
  struct timespec before = mtimeOf(f.root + "/rules");
  f.t.write("p/rules/w.ruleset.yaml", "a: new\n");
  setMtime(f.root + "/rules", before);
  cache.beginCall();
  EXPECT_EQ(b.get(cache), "w.ruleset.yaml=new x.ruleset.yaml=one ");
}

TEST(DocumentCacheTest, AValueThatDependsOnWhatNoFileShowsOrOnAFailedReadIsNotKept) {
  Fixture f;
  f.t.mkdir("p/rules/sub.ruleset.yaml");
  ageAll(f);
  DocumentCache cache(inAnHour);
  {
    DocumentCache::Inputs inputs = cache.begin(f.root, {});
    inputs.listed(f.root + "/rules");
    EXPECT_FALSE(cache.read(f.root, f.root + "/rules/sub.ruleset.yaml", {.directoryIsReadError = false}).ok());
    cache.used(inputs, f.root + "/rules/sub.ruleset.yaml");
    cache.keep("failed", std::move(inputs), std::make_shared<const std::string>("x"));
  }
  {
    DocumentCache::Inputs inputs = cache.begin(f.root, {});
    inputs.listed(f.root + "/rules");
    inputs.unkept();
    cache.keep("link", std::move(inputs), std::make_shared<const std::string>("x"));
  }
  {
    DocumentCache::Inputs inputs = cache.begin(f.root, {});
    inputs.listed(f.root + "/missing");
    cache.keep("missing", std::move(inputs), std::make_shared<const std::string>("x"));
  }
  for (const char* key : {"failed", "link", "missing"}) EXPECT_EQ(cache.kept<std::string>(key), nullptr) << key;
}

}  // namespace
}  // namespace quor::cli
