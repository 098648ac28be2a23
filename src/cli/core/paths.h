// The ruleset files of a project and of command-line arguments.
//
// A ruleset file is named *.ruleset.yaml, *.ruleset.yml or *.ruleset.json in
// any letter case. Directories are walked in byte order of their names, never
// through symbolic links below the named directory, leaving out version
// control, tool and build directories (kSkippedDirs) below it; the named
// directory itself may be a link and is walked whatever its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::cli {

class Cli;

// Directory names left out of every walk below its root (exact, case-sensitive).
inline constexpr std::string_view kSkippedDirs[] = {
    ".git",        ".hg", ".svn",  ".quor", ".idea",        ".next", ".venv", ".vscode", ".gradle", ".terraform",
    "__pycache__", "bin", "build", "dist",  "node_modules", "obj",   "out",   "target",  "vendor",  "venv"};

bool isRulesetFile(std::string_view name);

// The files below root, sorted by bytes: with globs, every file whose path
// relative to root ("/" form) one of them matches; without, the ruleset
// files. Entries that are not directories are candidates: regular files and
// links (a dangling link too: reading it reports the problem). A candidate
// that is, or links to, a FIFO, a device or a socket is never read: it is
// left out, and when leftOut is given its path is appended there.
// Unreadable or missing parts give nothing; this never fails.
//
// With walked, what the result depends on besides the files' names: root
// and every directory below it the walk entered (whose entries, were they
// the same, would give the same files), and whether a candidate was a link
// (whose target, which no directory's entries show, decides whether it is
// left out).
struct RulesetWalk {
  std::vector<std::string> dirs;
  bool links = false;
};
std::vector<std::string> findRulesets(const std::string& root, const std::vector<std::string>& globs,
                                      std::vector<std::string>* leftOut = nullptr, RulesetWalk* walked = nullptr);
// The same, with a warning through the context for each candidate left out
// ("<path> is not readable and is left out: <path>: not a regular file");
// with leftOut, their paths appended there too, so that a Pipeline does
// not warn about them again (Pipeline::alreadyWarned).
std::vector<std::string> findRulesets(const Cli& cli, const std::string& root, const std::vector<std::string>& globs,
                                      std::vector<std::string>* leftOut = nullptr);

// The files to check for a command's positional words: each word resolved
// with Cli::path; a directory (links followed) gives findRulesets of it
// without globs (its warnings, and leftOut as there), anything else the
// resolved path itself, existing or not.
std::vector<std::string> expand(const Cli& cli, const std::vector<std::string>& words,
                                std::vector<std::string>* leftOut = nullptr);

struct Rulesets {
  std::vector<std::string> files;
  int status = 0;                    // 0 usable; else 1, 2 or 3, already reported
  std::vector<std::string> leftOut;  // the candidates the walk warned about and left out
};

// The project's ruleset files for the command `name`. Reports, on standard
// error: "<program> <name>: <error>" and the usage line (status 2) when no
// project file is found; the same message alone (status 3) for a project
// file that cannot be read or is invalid; "<program> <name>: no *.ruleset.*
// files under <rules dir>" (status 1) when there are none.
Rulesets configuredRulesets(const Cli& cli, std::string_view name);

}  // namespace quor::cli
