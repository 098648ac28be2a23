/*
 * Finds the test folders through the environment or built-in defaults, reads files and
 * directories, and supplies a memory limit and an oversized input for allocation tests. Absent
 * suites, files and directories come back as an empty result or nullopt, which leaves the reaction
 * to the test.
 */
#include "support.h"

#include <dirent.h>

#include <algorithm>

#include <sys/resource.h>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quortest {

namespace {
std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset.
  return v && *v ? v : fallback;
}
}  // namespace

std::string suitesDir() {
  std::string d = env("QUOR_SUITES_DIR", QUOR_DEFAULT_SUITES_DIR);
  struct stat st;
  if (d.empty() || stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return d;
}

std::string testsDir() { return env("QUOR_TESTS_DIR", QUOR_DEFAULT_TESTS_DIR); }

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(std::move(n));
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  // "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a", because the position then equals
  // the size.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

void limitMemory(size_t extra) {
  std::optional<std::string> statm = readFile("/proc/self/statm");  // in pages
  rlimit lim{};
  // stoul stops after the first number of statm, the total size in pages. The hard limit drops
  // too, so an unprivileged process cannot raise it again.
  lim.rlim_cur = lim.rlim_max = (statm ? std::stoul(*statm) : 0) * 4096 + extra;
  setrlimit(RLIMIT_AS, &lim);
}

size_t HugeLineInput::read(char* buf, size_t n) {
  // One read never mixes the filler with the tail, so a short count does not mean the end.
  if (sent_ < size_) {
    size_t k = std::min(n, size_ - sent_);
    std::memset(buf, 'a', k);
    sent_ += k;
    return k;
  }
  size_t k = std::min(n, tail_.size() - tailPos_);
  std::memcpy(buf, tail_.data() + tailPos_, k);
  tailPos_ += k;
  return k;
}

}  // namespace quortest
