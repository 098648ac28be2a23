#!/usr/bin/env bash
# User-space instructions and heap allocations per evaluate line of
# `quor engine`, counted by callgrind (valgrind), which, unlike wall-clock
# figures on a shared machine, do not swing from run to run. Each ruleset
# runs twice, with a few and with more evaluate lines after its `load` line;
# the difference divided by the extra lines is the cost of one line, free of
# start-up and loading.
#   bench/callgrind.sh [quor binary] [lines]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quor=${1:-$here/../build/src/cli/quor}
lines=${2:-2000}
command -v valgrind >/dev/null || { echo "bench: valgrind is needed (scripts/bootstrap.sh --bench)" >&2; exit 1; }
source "$here/lines.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "instructions allocations" of one run of the engine on the file.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --compress-strings=no \
    --compress-pos=no "$quor" engine < "$1" > "$work/answers" 2> "$work/cg.err"
  if grep -q '"ok":false' "$work/answers"; then
    echo "bench: an answer failed: $(grep -m1 '"ok":false' "$work/answers")" >&2
    exit 1
  fi
  # Instructions: the summary line. Allocations: the calls of the C
  # allocation functions, which every operator new ends in.
  awk '
    /^summary:/ { ir = $2 }
    /^cfn=/ { f = substr($0, 5); next }
    /^calls=/ && (f == "malloc" || f == "calloc" || f == "realloc" || f == "aligned_alloc" ||
                  f == "posix_memalign" || f == "memalign") { split(substr($0, 7), c, " "); n += c[1] }
    END { print ir, n + 0 }' "$work/cg.out"
}

measure() {
  local name=$1 ruleset=$2 request=$3 id=$4 few=200
  engine_input "$quor" "$ruleset" "$request" "$id" "$few" "$work/few.jsonl"
  engine_input "$quor" "$ruleset" "$request" "$id" "$((few + lines))" "$work/more.jsonl"
  read -r ir1 a1 < <(count "$work/few.jsonl")
  read -r ir2 a2 < <(count "$work/more.jsonl")
  awk -v name="$name" -v n="$lines" -v i1="$ir1" -v i2="$ir2" -v a1="$a1" -v a2="$a2" 'BEGIN {
    printf "%-36s %9.0f instructions/line  %6.1f allocations/line\n", name, (i2 - i1) / n, (a2 - a1) / n }'
}

echo "== callgrind, per evaluate line ($lines lines)"
measure "peer rules (1 compute, 5 validation)" "$here/data/peer.ruleset.json" \
  "$here/data/peer.request.json" bench.peer
measure "reference rules (10 rules)" "$here/data/reference.ruleset.json" \
  "$here/data/reference.request.json" bench.orders
measure "invoice rules (15 rules, 6 lines)" "$here/data/invoice.ruleset.json" \
  "$here/data/invoice.request.json" bench.invoice
