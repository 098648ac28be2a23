#include "cli/proposals/open_store.h"

#include "cli/app/context.h"
#include "cli/config/config.h"
#include "cli/fsutil/path.h"

namespace quor::cli {

using quorvane::StatusOr;

StatusOr<proposals::Store> store(const Cli& cli) {
  auto config = loadConfig(cli);
  proposals::Store s;
  if (!config.ok()) {
    if (!isNoConfig(config.status())) return config.status();
    auto root = filepath::Abs(cli.workDir());
    if (!root.ok()) return root.status();
    s.Root = *root;
    s.Dir = filepath::Join({*root, ".quor", "proposals"});
    s.RulesDir = filepath::Join(*root, "rules");
    return s;
  }
  auto rules = filepath::Abs(config->RulesDir());
  if (!rules.ok()) return rules.status();
  s.Dir = config->ProposalsDir();
  s.Root = config->root;
  s.RulesDir = *rules;
  return s;
}

}  // namespace quor::cli
