#include "support.h"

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

}  // namespace quortest
