#!/usr/bin/env bash
# The maintainer documents against the tree: every path of the tree that
# docs/ARCHITECTURE.md or CONTRIBUTING.md names exists, and every thread_local
# that a file of src/ declares is named in the table of docs/ARCHITECTURE.md's
# "Per-thread state", which says what each holds and why it is per thread.
#   docs_test.sh <source dir>
# A path is a word that begins with one of the tree's folders and a "/";
# one that goes on with a placeholder or a pattern ("src/cli/<command>/",
# "fuzz/fuzz_*.cc") is not checked. A thread_local is named when the first
# cell of a row of that table names its file and, after it and before any
# other file, its name, both in backquotes.
set -u
cd "$1" || exit 2
folders='src|tests|scripts|fuzz|bench|docs|cmake|examples|templates'
failed=0
for doc in docs/ARCHITECTURE.md CONTRIBUTING.md; do
  if [[ ! -f $doc ]]; then
    echo "$doc: not found"
    failed=1
    continue
  fi
  # Each word without the character before it and a sentence's full stop.
  while IFS= read -r path; do
    [[ $path == *[\<*] ]] && continue
    if [[ ! -e $path ]]; then
      echo "$doc: names $path, which is not in the tree"
      failed=1
    fi
  done < <(grep -oE "(^|[^A-Za-z0-9_./-])($folders)/[A-Za-z0-9_./-]*[<*]?" "$doc" |
    sed -E 's/^[^A-Za-z0-9_./-]//; s/\.+$//' | LC_ALL=C sort -u)
done

[[ -f docs/ARCHITECTURE.md ]] || exit 1
# The first cell of each row of the table of per-thread state.
cells=()
while IFS= read -r cell; do
  cells+=("$cell")
done < <(awk '/^## / { inside = ($0 == "## Per-thread state") } inside && /^\| `/ { split($0, c, "|"); print c[2] }' \
  docs/ARCHITECTURE.md)
named() {  # named <file> <name>: a row's first cell names the file, then the name before another file
  local cell part
  for cell in "${cells[@]}"; do
    [[ $cell == *"\`$1\`"* ]] || continue
    part=${cell#*"\`$1\`"}
    part=${part%%"\`src/"*}
    [[ $part == *"\`$2\`"* ]] && return 0
  done
  return 1
}
# Each declaration: the text after the word thread_local without its
# template arguments, up to its initializer, array bound or end, whose last
# identifier is the name.
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  code=${rest#*:}
  code=${code%%//*}
  [[ $code =~ (^|[^A-Za-z0-9_])thread_local([^A-Za-z0-9_].*)?$ ]] || continue
  declarator=${BASH_REMATCH[2]}
  while [[ $declarator =~ ^(.*)\<[^\<\>]*\>(.*)$ ]]; do
    declarator=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
  done
  declarator=${declarator%%[=;\[\{(]*}
  if [[ ! $declarator =~ ([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$ ]]; then
    echo "$file:$line: a thread_local whose name this check cannot read; declare it on one line"
    failed=1
    continue
  fi
  name=${BASH_REMATCH[1]}
  if ! named "$file" "$name"; then
    echo "docs/ARCHITECTURE.md: $file:$line declares the thread_local $name, which the table of \"Per-thread state\" does not name"
    failed=1
  fi
done < <(grep -rnw --include='*.h' --include='*.cc' thread_local src | LC_ALL=C sort -t: -k1,1 -k2,2n)
exit $failed
