#!/usr/bin/env bash
# The documents check on a small tree whose sources declare thread_locals
# that the table of per-thread state names, does not name, names outside the
# table, or names under another file: the exact report and status 1; then
# the table that names them all: status 0.
#   docs_check_test.sh <docs_test.sh>
set -u
check=$1
base=$(mktemp -d "${TMPDIR:-/tmp}/quor-docs.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT

put() {  # put <file> <line>...: a file of the tree with these lines
  local file=$base/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

put src/a/one.cc 'thread_local int counted = 0;  // the first' \
  'static thread_local std::map<std::string, std::vector<int>> keyed;' \
  'int f() {' '  thread_local Slot slots[size_t{1} << 4];' '  return 0;' '}' \
  '// thread_local int inComment;' 'inline thread_local bool unnamed = false;' 'thread_local' '    Split split;'
put src/b/two.h '#pragma once' 'inline thread_local int elsewhere;' 'thread_local int misfiled;'
put CONTRIBUTING.md 'How to contribute.'
table='| Where | What it holds | Why per thread |
|---|---|---|
| `src/a/one.cc`: `counted`, `keyed`; `slots` in `f` | a | b |'
put docs/ARCHITECTURE.md '# The architecture' '' '## Per-thread state' '' "$table" \
  '| `src/b/two.h`: `elsewhere`; `src/a/one.cc`: `misfiled` | a | b |' '' '## Where things go' '' \
  '| `src/a/one.cc`: `unnamed` | outside the table | - |'

want="docs/ARCHITECTURE.md: src/a/one.cc:8 declares the thread_local unnamed, which the table of \"Per-thread state\" does not name
src/a/one.cc:9: a thread_local whose name this check cannot read; declare it on one line
docs/ARCHITECTURE.md: src/b/two.h:3 declares the thread_local misfiled, which the table of \"Per-thread state\" does not name"

failed=0
expect() {  # expect <case> <status> <output>: the check on the tree now
  local out status
  out=$(bash "$check" "$base" 2>&1 </dev/null)
  status=$?
  if [[ $status != "$2" || $out != "$3" ]]; then
    echo "$1: want status $2 and:"
    echo "$3"
    echo "got status $status and:"
    echo "$out"
    failed=1
  fi
}
expect "unnamed declarations" 1 "$want"

put src/a/one.cc 'thread_local int counted = 0;  // the first' \
  'static thread_local std::map<std::string, std::vector<int>> keyed;' \
  'int f() {' '  thread_local Slot slots[size_t{1} << 4];' '  return 0;' '}' \
  '// thread_local int inComment;' 'inline thread_local bool unnamed = false;' 'thread_local Split split;'
put docs/ARCHITECTURE.md '# The architecture' '' '## Per-thread state' '' "$table" \
  '| `src/b/two.h`: `elsewhere`, `misfiled` | a | b |' '| `src/a/one.cc`: `unnamed`, `split` | a | b |'
expect "every declaration named" 0 ""
exit $failed
