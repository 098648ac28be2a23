#!/usr/bin/env bash
# The maintainer documents against the tree: every path of the tree that
# docs/ARCHITECTURE.md or CONTRIBUTING.md names exists, and every file of
# src/ that declares a thread_local is named in docs/ARCHITECTURE.md, whose
# table says what each holds and why it is per thread.
#   docs_test.sh <source dir>
# A path is a word that begins with one of the tree's folders and a "/";
# one that goes on with a placeholder or a pattern ("src/cli/<command>/",
# "fuzz/fuzz_*.cc") is not checked.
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
while IFS= read -r file; do
  if ! grep -qF "\`$file\`" docs/ARCHITECTURE.md; then
    echo "docs/ARCHITECTURE.md: $file declares a thread_local that the document does not name"
    failed=1
  fi
done < <(grep -rlE --include='*.h' --include='*.cc' '^[[:space:]]*(inline[[:space:]]+|static[[:space:]]+)*thread_local[[:space:]]' src | LC_ALL=C sort)
exit $failed
