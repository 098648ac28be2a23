#!/usr/bin/env bash
# Whole-process benchmark of the engine protocol: N `evaluate` lines through
# `quor engine`, once against the reference ruleset loaded by id (one `load`
# line first) and once with the bundle inline in every line, then against
# the invoice ruleset (line items, dates, texts) loaded by id. Prints lines
# per second for each.
#   bench/engine-lines.sh [quor binary] [lines]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quor=${1:-$here/../build/src/cli/quor}
lines=${2:-200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/lines.sh"

compact() { tr -d '\n' < "$1"; }
# The line in $1, $2 times.
repeat() { L=$1 awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) print ENVIRON["L"] }'; }
doc=$(compact "$here/data/reference.ruleset.json")
request=$(compact "$here/data/reference.request.json")
bundle=$(printf '{"command":"compile","document":%s}\n' "$doc" | "$quor" engine |
  sed -e 's/^{"ok":true,"result"://' -e 's/}$//')

{
  printf '{"command":"load","bundle":%s}\n' "$bundle"
  line=$(printf '{"id":1,"command":"evaluate","ruleset":"bench.orders","request":%s}' "$request")
  repeat "$line" "$lines"
} > "$work/kept.jsonl"
inline_lines=$(( lines / 20 ))
line=$(printf '{"id":1,"command":"evaluate","bundle":%s,"request":%s}' "$bundle" "$request")
repeat "$line" "$inline_lines" > "$work/inline.jsonl"
engine_input "$quor" "$here/data/invoice.ruleset.json" "$here/data/invoice.request.json" \
  bench.invoice "$lines" "$work/invoice.jsonl"

run() {
  local name=$1 file=$2 count=$3
  local start end
  start=$(date +%s.%N)
  "$quor" engine < "$file" > "$work/out.jsonl"
  end=$(date +%s.%N)
  if grep -q '"ok":false' "$work/out.jsonl"; then
    echo "$name: an answer failed:" >&2
    grep -m1 '"ok":false' "$work/out.jsonl" >&2
    exit 1
  fi
  awk -v n="$count" -v s="$start" -v e="$end" -v name="$name" \
    'BEGIN { printf "%-28s %8d lines  %7.3f s  %9.0f lines/s\n", name, n, e - s, n / (e - s) }'
}
run "evaluate, loaded by id" "$work/kept.jsonl" "$lines"
run "evaluate, inline bundle" "$work/inline.jsonl" "$inline_lines"
run "evaluate invoice, by id" "$work/invoice.jsonl" "$lines"
