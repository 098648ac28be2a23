// A directory walk that never follows symbolic links: the entries of each
// directory in byte order of their names, depth first, each directory before
// what it holds. The caller may skip a directory or stop the walk.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quor::host::fsutil {

enum class EntryKind { Directory, Regular, Symlink, Other };

enum class WalkAction { Continue, SkipDir, Stop };

struct WalkEntry {
  std::string path;  // the root joined with the entry's relative path
  std::string rel;   // relative to the root, "/"-separated; "." for the root
  std::string name;  // the last element (the root's base name for the root)
  EntryKind kind;
};

struct WalkOptions {
  // Whether a root that is a symbolic link to a directory is entered; links
  // below the root are never followed.
  bool followRootLink = false;
};

// Calls visit for the root and for every entry below it. A root that cannot
// be read, or does not exist, gives no call at all; directories that cannot
// be read are reported as entries and contribute nothing below them. SkipDir
// returned for a directory leaves out what it holds (for any other entry it
// is the same as Continue); Stop ends the walk.
void walkDir(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit,
             WalkOptions options = {});

}  // namespace quor::host::fsutil
