// The raw embedded set: every shipped file by its "/"-separated path. The
// table is generated at build time (src/assets/CMakeLists.txt); use the
// lookups of assets.h instead of reading it directly.
#pragma once

#include <string_view>
#include <vector>

namespace quor::assets::detail {

struct EmbeddedFile {
  std::string_view path;  // "docs/cookbook.md", "templates/agents/playbook.md", ...
  std::string_view text;  // the file's bytes; they live as long as the program
};

std::vector<EmbeddedFile> embeddedFiles();

}  // namespace quor::assets::detail
