#!/usr/bin/env bash
# Rewrites the expected standard output and standard error of black-box cases
# from what the built program prints now, so that a change to what it prints
# is reviewed as a diff of the cases (git diff) instead of being typed in by
# hand:
#
#   bash scripts/update-cases.sh [--quor <binary>] <case file or folder>...
#
# A folder stands for every *.case file below it; the binary is
# build/src/cli/quor unless --quor names another. Each case runs once in the
# update mode of tests/cli/run.sh (see there for what it writes back and what
# it refuses: a file that an "@include" names is rewritten only where that is
# unambiguous), then once more as CTest runs it. Prints what it rewrote, what
# it refused and every case that still fails, such as one whose status
# changed (status: is never rewritten); the status is 1 when any case was
# refused or still fails, 2 for wrong use.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
quor=$repo/build/src/cli/quor
usage() {
  echo "usage: bash scripts/update-cases.sh [--quor <binary>] <case file or folder>..." >&2
  exit 2
}
if [[ ${1:-} == --quor ]]; then
  [[ $# -ge 2 ]] || usage
  quor=$2
  shift 2
fi
[[ $# -ge 1 ]] || usage
if [[ ! -x $quor ]]; then
  echo "update-cases: no program at $quor: build it first (bash scripts/build.sh --program)" >&2
  exit 2
fi

cases=()
for arg in "$@"; do
  if [[ -d $arg ]]; then
    mapfile -t -O "${#cases[@]}" cases < <(find "$(cd "$arg" && pwd)" -name '*.case' | LC_ALL=C sort)
  elif [[ -f $arg && $arg == *.case ]]; then
    cases+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")")
  else
    echo "update-cases: $arg: no case file or folder" >&2
    exit 2
  fi
done

# say <case> <lines>: each line after the case's path.
say() {
  local line
  while IFS= read -r line; do printf '%s: %s\n' "${1#"$repo"/}" "$line"; done <<<"$2"
}

journal=$(mktemp "${TMPDIR:-/tmp}/quor-update-cases.XXXXXX") || exit 1
trap 'rm -f "$journal"' EXIT

status=0
rewritten=0
cases_root=$repo/tests/cli/cases
recheck=("${cases[@]}")
for c in "${cases[@]}"; do
  out=$(bash "$repo/tests/cli/run.sh" --update "$journal" "$quor" "$c")
  rc=$?
  if [[ $rc == 77 ]]; then
    say "$c" "$out"
    continue
  fi
  grep -q '^rewrote ' <<<"$out" && ((++rewritten))
  [[ -n $out ]] && say "$c" "$out"
  # A rewritten included file is the expected output of other cases too.
  while read -r -a also; do
    for name in "${also[@]}"; do recheck+=("$cases_root/$name"); done
  done < <(sed -n 's/^rewrote .* (also the expected output of \(.*\))$/\1/p' <<<"$out")
  if grep -q '^refused: ' <<<"$out"; then
    status=1
  fi
done

# The cases as CTest runs them: those that still fail, and why.
mapfile -t recheck < <(printf '%s\n' "${recheck[@]}" | awk '!seen[$0]++')
for c in "${recheck[@]}"; do
  out=$(bash "$repo/tests/cli/run.sh" "$quor" "$c")
  rc=$?
  if [[ $rc != 0 && $rc != 77 ]]; then
    say "$c" "still fails: ${out//$'\n'/$'\n'still fails: }"
    status=1
  fi
done
echo "update-cases: ${#cases[@]} cases, $rewritten rewritten; review the change with git diff"
exit $status
