#!/usr/bin/env bash
# Fails when a source file below src/ includes a header of a floor above its
# own, of a feature folder beside its own, or of an engine package after its
# own. Every library includes headers
# by their path below src/ through one include directory, so the compiler
# cannot refuse such an include: this check does, and CTest runs it.
#   scripts/check-layering.sh [src-dir]     (default: the src/ of this tree)
#
# The floors, from the ground up (the README's Layout):
#   quorvane/   the engine: includes only quorvane/
#   host/       includes quorvane/ and host/
#   the features (derive/ mcp/ ...: the foreach(pkg ...) list of
#               src/CMakeLists.txt): each includes quorvane/, host/ and its
#               own folder, never another feature
#   cli/        the program: may include every floor
# Inside the engine the packages (quorvane/<package>/) stand in one order,
# the foreach(pkg ...) list of src/quorvane/CMakeLists.txt, lowest first: a
# package includes only itself and the packages before it. The list is read
# from that file, so a new package is placed once, where CMake builds it.
# A header that the build generates to embed a file (embedded/<name>.h, see
# cmake/embed.cmake) belongs to the library that embeds it. Includes are
# written by their path below src/: one that climbs out with "../" is
# refused, and so is a source file in a folder that is not on a floor or, in
# quorvane/, not in a listed package.
# Headers of other libraries (re2/, sys/, ...) are not looked at. It reads
# only the files below src-dir (no standard input, no network).
set -euo pipefail

src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}
if [[ ! -d $src ]]; then
  echo "check-layering: $src: not a directory" >&2
  exit 2
fi
cd "$src"

# The names of the foreach(pkg ...) list of a CMakeLists.txt, as one line
# (empty when it has none). CMake builds the folders in that order, lowest
# first, so the list is read where a new folder is placed once.
foreach_list() {
  LC_ALL=C awk '
    { sub(/#.*/, ""); text = text " " $0 }
    END {
      if (!match(text, /foreach[ \t]*\([ \t]*pkg[ \t][^)]*\)/)) exit
      list = substr(text, RSTART, RLENGTH)
      sub(/^foreach[ \t]*\([ \t]*pkg/, "", list); sub(/\)$/, "", list)
      gsub(/[ \t]+/, " ", list); sub(/^ /, "", list); sub(/ $/, "", list)
      print list
    }' "$1"
}

# The feature folders: the foreach(pkg ...) list of src/CMakeLists.txt.
if [[ ! -f CMakeLists.txt ]]; then
  echo "check-layering: $src/CMakeLists.txt: not found (it lists the features)" >&2
  exit 2
fi
features=$(foreach_list CMakeLists.txt)
if [[ -z $features ]]; then
  echo "check-layering: $src/CMakeLists.txt: no foreach(pkg ...) list of the features" >&2
  exit 2
fi

# The engine's package order, as one line of names.
packages=
if [[ -d quorvane ]]; then
  if [[ ! -f quorvane/CMakeLists.txt ]]; then
    echo "check-layering: $src/quorvane/CMakeLists.txt: not found (it lists the engine's packages)" >&2
    exit 2
  fi
  packages=$(foreach_list quorvane/CMakeLists.txt)
  if [[ -z $packages ]]; then
    echo "check-layering: $src/quorvane/CMakeLists.txt: no foreach(pkg ...) list of the engine's packages" >&2
    exit 2
  fi
fi

# One pass over every source file (sorted, so the report is stable).
find . -type f \( -name '*.h' -o -name '*.cc' -o -name '*.hpp' -o -name '*.cpp' \) -printf '%P\n' | LC_ALL=C sort |
  LC_ALL=C awk -v features="$features" -v packages="$packages" '
    BEGIN {
      split(features, f, " ")
      for (i in f) { feature[f[i]] = 1; floor[f[i]] = 1 }
      floor["quorvane"] = floor["host"] = floor["cli"] = 1
      npackages = split(packages, p, " ")
      for (i = 1; i <= npackages; i++) rank[p[i]] = i
    }
    # The engine package of a path below src/ (quorvane/<package>/...), or "".
    function package(path, parts) {
      if (split(path, parts, "/") < 3) return ""
      return parts[2]
    }
    function unlisted(pkg) {
      return (pkg == "" ? "quorvane/ itself" : "quorvane/" pkg "/") " is no package of the list in src/quorvane/CMakeLists.txt"
    }
    # Whether a file of folder from may include a header of folder to.
    function allowed(from, to) {
      if (from == "cli" || to == "quorvane" || from == to) return 1
      return to == "host" && from != "quorvane"
    }
    function report(text) { print text; broken++ }
    {
      file = $0
      files++
      from = file; sub(/\/.*/, "", from)
      if (!(from in floor) || file !~ /\//) {
        report("src/" file ": the folder " from "/ is on no floor of the ladder (scripts/check-layering.sh)")
        next
      }
      if (from == "quorvane") {
        own = package(file)
        if (!(own in rank)) {
          report("src/" file ": " unlisted(own))
          next
        }
      }
      n = 0
      while ((getline text < file) > 0) {
        n++
        if (text !~ /^[ \t]*#[ \t]*include[ \t]*["<]/) continue
        path = text
        sub(/^[^"<]*["<]/, "", path)
        sub(/[">].*$/, "", path)
        if (path ~ /(^|\/)\.\.\//) {
          report("src/" file ":" n ": includes " path ": write includes by their path below src/")
          continue
        }
        if (path !~ /\//) continue          # a header of the file'"'"'s own folder
        to = path; sub(/\/.*/, "", to)
        if (to == "embedded") continue     # generated for the library that embeds it
        if (!(to in floor)) continue       # another library'"'"'s header
        includes++
        if (from == "quorvane" && to == "quorvane") {
          target = package(path)
          if (target in rank && rank[target] <= rank[own]) continue
          if (target in rank) why = target " comes after " own " in the package order of src/quorvane/CMakeLists.txt"
          else why = unlisted(target)
          report("src/" file ":" n ": " own " includes " path ": " why)
          continue
        }
        if (allowed(from, to)) continue
        if ((from in feature) && (to in feature)) why = "a feature includes no other feature"
        else why = to " is a floor above " from
        report("src/" file ":" n ": " from " includes " path ": " why)
      }
      close(file)
    }
    END {
      if (broken > 0) {
        print "check-layering: " broken " include(s) or file(s) break the ladder" > "/dev/stderr"
        exit 1
      }
      print "check-layering: " files " files, " includes " includes of src/ headers, none runs up a floor or sideways" \
            (npackages ? " or up the " npackages " engine packages" : "")
    }'
