// The whole-file reader: what a found and a named path may be, the size
// limit, and that no open waits for a FIFO's writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "host/fsutil/files.h"
#include "temp_dir.h"

namespace quor::host::fsutil {
namespace {

std::string dump(const quorvane::StatusOr<std::string>& r) {
  return r.ok() ? "ok: " + *r : "error: " + r.status().text();
}

TEST(FileReader, ReadsWhatItsOriginAllowsUnderTheLimit) {
  quortest::TempDir t;
  t.write("a.yaml", "a: 1\n");
  t.write("big.yaml", std::string(100, 'x'));
  t.mkdir("dir");
  t.link("a.yaml", "link.yaml");
  ASSERT_EQ(::mkfifo(t.at("fifo").c_str(), 0600), 0);
  const std::string p = t.path() + "/";
  constexpr Origin kFound = Origin::kFound, kNamed = Origin::kNamed;
  struct Case {
    std::string path;
    ReadOptions options;
    std::string want;
  } cases[] = {
      {"a.yaml", {.origin = kFound}, "ok: a: 1\n"},
      {"a.yaml", {.origin = kNamed}, "ok: a: 1\n"},
      {"link.yaml", {.origin = kFound}, "ok: a: 1\n"},
      {"link.yaml",
       {.origin = kFound, .noFollow = true},
       "error: open " + p + "link.yaml: too many levels of symbolic links"},
      {"big.yaml", {.origin = kNamed, .limit = 100}, "ok: " + std::string(100, 'x')},
      {"big.yaml", {.origin = kNamed, .limit = 99}, "error: " + p + "big.yaml: larger than 99 bytes"},
      {"missing.yaml", {.origin = kNamed}, "error: open " + p + "missing.yaml: no such file or directory"},
      {"dir", {.origin = kFound}, "error: read " + p + "dir: is a directory"},
      {"dir", {.origin = kNamed}, "error: read " + p + "dir: is a directory"},
      // A FIFO without a writer: refused when found, read to its (immediate)
      // end when named; neither open waits.
      {"fifo", {.origin = kFound}, "error: " + p + "fifo: not a regular file"},
      {"fifo", {.origin = kNamed}, "ok: "},
      {"/dev/zero", {.origin = kFound}, "error: /dev/zero: not a regular file"},
      {"/dev/zero", {.origin = kNamed}, "error: /dev/zero: larger than 16 MiB"},
      {"/dev/null", {.origin = kNamed}, "ok: "},
  };
  for (const Case& c : cases) {
    std::string path = c.path[0] == '/' ? c.path : p + c.path;
    bool stream = true;
    ReadOptions o = c.options;
    o.stream = &stream;
    EXPECT_EQ(dump(readFile(path, o)), c.want) << c.path;
    EXPECT_EQ(stream, c.path == "fifo" || c.path[0] == '/') << c.path;
  }
  // readRegularFile: a found file, where a directory is no regular file either.
  EXPECT_EQ(dump(readRegularFile(p + "dir")), "error: " + p + "dir: not a regular file");
  int openErrno = 0;
  EXPECT_EQ(dump(readRegularFile(p + "missing.yaml", kReadLimit, &openErrno)),
            "error: open " + p + "missing.yaml: no such file or directory");
  EXPECT_EQ(openErrno, ENOENT);
}

TEST(FileReader, ReadsANamedPipeFromItsWriter) {
  // What `quor check <(...)` names: a pipe as /dev/fd/N (here through
  // /proc/self/fd). What the writer sends in two parts, with a pause between
  // them, is read whole: once opened, the read waits for the writer.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::thread writer([w = p[1]] {
    EXPECT_EQ(::write(w, "a: ", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(::write(w, "1\n", 2), 2);
    ::close(w);
  });
  auto r = readFile("/proc/self/fd/" + std::to_string(p[0]), {.origin = Origin::kNamed});
  writer.join();
  ::close(p[0]);
  EXPECT_EQ(dump(r), "ok: a: 1\n");
}

}  // namespace
}  // namespace quor::host::fsutil
