/*
 * Builds the description of the proposals store from the project configuration, and falls back to
 * fixed places below the working directory when there is no project file.
 */
#include "cli/proposals/open_store.h"

#include "cli/app/context.h"
#include "cli/config/config.h"
#include "host/fsutil/path.h"

namespace quor::cli {

using quorvane::StatusOr;

StatusOr<proposals::Store> store(const Cli& cli) {
  auto config = loadConfig(cli);
  proposals::Store s;
  // Under the agent server the store lies below the project and is opened
  // beneath it.
  s.confined = !cli.confine.empty();
  if (!config.ok()) {
    // Only a missing project file selects the defaults; a broken one is returned, since falling
    // back could open another store than the project's own.
    if (!isNoConfig(config.status())) return config.status();
    auto root = host::filepath::Abs(cli.workDir());
    if (!root.ok()) return root.status();
    s.Root = *root;
    s.Dir = host::filepath::Join({*root, ".quor", "proposals"});
    s.RulesDir = host::filepath::Join(*root, "rules");
    return s;
  }
  auto rules = host::filepath::Abs(config->RulesDir());
  if (!rules.ok()) return rules.status();
  s.Dir = config->ProposalsDir();
  s.Root = config->root;
  s.RulesDir = *rules;
  return s;
}

}  // namespace quor::cli
