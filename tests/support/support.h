// Helpers shared by the unit tests: where the public suites and the test
// fixtures are, whole-file reading and directory listing, the lines of a
// protocol's output, and a limit on memory for tests of allocation failures.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Address-space limits do not work under AddressSanitizer: tests of
// allocation failures skip where this is defined.
#if defined(__SANITIZE_ADDRESS__)
#define QUORTEST_NO_MEMORY_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORTEST_NO_MEMORY_LIMIT 1
#endif
#endif

namespace quortest {

// The folder of the public test suites, or empty when it is absent (tests
// then skip with kSuitesAbsent).
std::string suitesDir();
// Why a test that reads the public suites did not run: one text, so that
// the test command's summary counts it as one reason.
inline constexpr const char* kSuitesAbsent =
    "the public test suites are absent (../shared/suites; QUOR_SUITES_DIR names another folder)";
// The tests/ folder of the source tree.
std::string testsDir();
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// The names in a directory ("." and ".." left out), sorted; empty when it
// cannot be read. Left-over temporary files show here.
std::vector<std::string> listDir(const std::string& dir);

// The lines of a text without their line feeds; a last line without one
// counts too.
std::vector<std::string> splitLines(std::string_view text);

// Allows the process this many more bytes of address space than it has now
// (run it in a child process: the limit stays).
void limitMemory(size_t extra);

// An input of `size` bytes "a" (a line too long to hold under such a
// limit), then tail, handed out by read as a stream is.
class HugeLineInput {
 public:
  HugeLineInput(size_t size, std::string tail) : size_(size), tail_(std::move(tail)) {}
  // Up to n bytes into buf; 0 at the end.
  size_t read(char* buf, size_t n);

 private:
  size_t size_, sent_ = 0;
  std::string tail_;
  size_t tailPos_ = 0;
};

}  // namespace quortest
