#include "cli/app/program.h"

#include <cstdlib>

#include "quorvane/base/text.h"

namespace quor::cli {

std::string ProgramVersion;

std::string engineVersion() { return ProgramVersion.empty() ? std::string(kProgramVersion) : ProgramVersion; }

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string ProgramName(std::string_view invoked) {
  std::string env = getEnv("QUOR_PROGRAM_NAME");
  if (env == "quor" || env == "quorvane") return env;
  // Both separators count on every platform: a name handed over from a
  // Windows shell still yields its file name.
  size_t cut = invoked.find_last_of("/\\");
  std::string base = quorvane::asciiLower(cut == std::string_view::npos ? invoked : invoked.substr(cut + 1));
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".exe") == 0) base.resize(base.size() - 4);
  if (base.rfind("quorvane", 0) == 0) return "quorvane";
  return "quor";
}

}  // namespace quor::cli
