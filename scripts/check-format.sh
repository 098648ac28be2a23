#!/usr/bin/env bash
# Fails when a C++ file of the tree is not laid out as the repository's
# .clang-format says, naming each such file; the test command runs it first.
# The format is clang-format 14's, called by its versioned name (the
# bootstrap installs clang-format-14): another version lays some lines out
# otherwise. Hand-laid tables stand between "// clang-format off" and
# "// clang-format on".
#   scripts/check-format.sh          check every file git knows
#   scripts/check-format.sh --fix    format them in place instead
set -euo pipefail
cd "$(dirname "$0")/.."

fmt=clang-format-14
if ! command -v "$fmt" >/dev/null 2>&1; then
  echo "check-format: $fmt is missing (bash scripts/bootstrap.sh installs it)" >&2
  exit 2
fi

# The files of the tree: src/, tests/, bench/ and fuzz/, as git lists them,
# new files not yet added included (git ignores build trees and scratch files).
mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- \
  'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h')
if [[ ${#files[@]} -eq 0 ]]; then
  echo "check-format: no C++ files found (is this a git checkout?)" >&2
  exit 2
fi

if [[ "${1:-}" == "--fix" ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" "$fmt" -i
  exit 0
fi

unformatted=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 50 -P "$(nproc)" "$fmt" --dry-run 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' |
  LC_ALL=C sort -u)
if [[ -n $unformatted ]]; then
  echo "check-format: these files are not formatted (bash scripts/check-format.sh --fix formats them):" >&2
  printf '  %s\n' $unformatted >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
