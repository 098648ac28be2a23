#include "support.h"

#include <dirent.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace quortest {

namespace {
std::string env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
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

}  // namespace quortest
