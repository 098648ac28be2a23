/*
 * Collects the ruleset files a command works on, from a directory, from command-line words or from
 * the project's configuration. The walking findRulesets does the selecting; the overload taking a
 * Cli wraps it and turns each path left out into a warning. Both expand and configuredRulesets go
 * through that overload, so they warn alike and hand the left-out paths on to their caller.
 */
#include "cli/core/paths.h"

#include <sys/stat.h>

#include <algorithm>

#include "cli/app/context.h"
#include "cli/config/config.h"
#include "host/fsutil/glob.h"
#include "host/fsutil/path.h"
#include "host/fsutil/walk.h"
#include "host/yaml/document.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using host::fsutil::EntryKind;
using host::fsutil::WalkAction;
using host::fsutil::WalkEntry;

bool isRulesetFile(std::string_view name) { return !host::rulesetEnding(name).empty(); }

namespace {

// Whether a candidate of the walk is something other than a file behind
// its name: a FIFO, device or socket, itself or at the end of its link.
bool special(const WalkEntry& e) {
  if (e.kind == EntryKind::Other) return true;
  if (e.kind != EntryKind::Symlink) return false;
  // The walk reports a link as a link, so stat is needed to see its target. When stat fails, as
  // for a dangling link, the answer is false and the path stays among the files.
  struct stat st;
  return ::stat(e.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> findRulesets(const std::string& root, const std::vector<std::string>& globs,
                                      std::vector<std::string>* leftOut, RulesetWalk* walked) {
  std::vector<std::string> found;
  if (walked) walked->dirs.push_back(root);
  host::fsutil::walkDir(
      root,
      [&](const WalkEntry& e) {
        if (e.rel == ".") return WalkAction::Continue;  // the root: never skipped, never a candidate
        if (e.kind == EntryKind::Directory) {
          bool skip = std::find(std::begin(kSkippedDirs), std::end(kSkippedDirs), e.name) != std::end(kSkippedDirs);
          // Recorded on entry, so a directory without any ruleset file is listed too, while a
          // skipped one is not.
          if (!skip && walked) walked->dirs.push_back(e.path);
          return skip ? WalkAction::SkipDir : WalkAction::Continue;
        }
        bool keep;
        if (globs.empty()) {
          keep = isRulesetFile(e.name);
        } else {
          // Globs replace the name test rather than narrow it, and see the path relative to root,
          // not the bare name.
          keep =
              std::any_of(globs.begin(), globs.end(), [&](const std::string& g) { return host::globMatch(g, e.rel); });
        }
        if (!keep) return WalkAction::Continue;
        // Set before the special check, so that a link which is then left out counts as well.
        if (walked && e.kind == EntryKind::Symlink) walked->links = true;
        if (special(e)) {
          if (leftOut) leftOut->push_back(e.path);
        } else {
          found.push_back(e.path);
        }
        return WalkAction::Continue;
      },
      {.followRootLink = true});
  // Walk order differs from byte order of whole paths: "a" is entered before "a.ruleset.yaml" is
  // met, yet "a.ruleset.yaml" sorts before "a/x.ruleset.yaml" because "." is below "/".
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> findRulesets(const Cli& cli, const std::string& root, const std::vector<std::string>& globs,
                                      std::vector<std::string>* leftOut) {
  // A list of its own, since the caller's may already hold paths from earlier calls, as when
  // expand handles several words; those must not be warned about again.
  std::vector<std::string> left;
  std::vector<std::string> found = findRulesets(root, globs, &left);
  for (const std::string& path : left)
    cli.warn(path + " is not readable and is left out: " + path + ": not a regular file");
  if (leftOut) leftOut->insert(leftOut->end(), left.begin(), left.end());
  return found;
}

std::vector<std::string> expand(const Cli& cli, const std::vector<std::string>& words,
                                std::vector<std::string>* leftOut) {
  std::vector<std::string> files;
  for (const std::string& w : words) {
    std::string p = cli.path(w);
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::vector<std::string> sub = findRulesets(cli, p, {}, leftOut);
      files.insert(files.end(), sub.begin(), sub.end());
    } else {
      // A path that stat cannot reach also lands here, leaving the error to whoever reads it.
      // Repeated words give repeated entries.
      files.push_back(std::move(p));
    }
  }
  return files;
}

Rulesets configuredRulesets(const Cli& cli, std::string_view name) {
  Rulesets r;
  auto config = loadConfig(cli);
  if (!config.ok()) {
    cli.commandError(name, config.status().text(), 0);
    if (isNoConfig(config.status())) {
      cli.usage(name);
      r.status = 2;
    } else {
      r.status = 3;
    }
    return r;
  }
  std::string rulesDir = config->RulesDir();
  r.files = findRulesets(cli, rulesDir, config->rules.include, &r.leftOut);
  // Also reached when every candidate was left out; r.leftOut is filled even then.
  if (r.files.empty()) r.status = cli.commandError(name, "no *.ruleset.* files under " + rulesDir, 1);
  return r;
}

}  // namespace quor::cli
