#!/usr/bin/env bash
# Side-by-side benchmark of `quor engine` and json-logic-engine 5.0.7 (the
# best interpreted peer we know, run by node with its rules compiled) on the
# same rules (bench/data/peer.ruleset.json: one compute rule and five
# validation rules; bench/peer/peer.js holds the same rules for the peer)
# and the same input lines: one `load` line, then evaluate lines. Each
# command runs as a whole process pinned to one core with taskset, the two in
# turn, several times; the script prints the median lines per second of
# each, their spread and the ratio of the medians. Then a scale-out run: 1,
# 2, 4 and 8 engines side by side, each on its own core, with the aggregate
# lines per second and the efficiency against one engine.
#   bench/peer.sh [quor binary] [lines] [runs]
# Environment: BENCH_CPU, the core of the side-by-side runs (default: the
# last one); BENCH_SCALE, the engine counts of the scale-out run (default
# "1 2 4 8", counts above the number of cores are left out; empty: none).
# The peer is installed from npm into build/bench-peer/ on first use.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
quor=${1:-$root/build/src/cli/quor}
lines=${2:-200000}
runs=${3:-5}
cores=$(nproc)
cpu=${BENCH_CPU:-$((cores - 1))}
scale=${BENCH_SCALE-1 2 4 8}
source "$here/lines.sh"

peer_version=5.0.7
peer_dir=$root/build/bench-peer
peer_pkg=$peer_dir/node_modules/json-logic-engine/package.json
if ! grep -q "\"version\": \"$peer_version\"" "$peer_pkg" 2>/dev/null; then
  command -v npm >/dev/null || { echo "bench: npm is needed (scripts/bootstrap.sh --bench)" >&2; exit 1; }
  echo "bench: installing json-logic-engine $peer_version into build/bench-peer/"
  mkdir -p "$peer_dir"
  npm install --prefix "$peer_dir" --no-audit --no-fund --silent "json-logic-engine@$peer_version" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
engine_input "$quor" "$here/data/peer.ruleset.json" "$here/data/peer.request.json" bench.peer \
  "$lines" "$work/in.jsonl"
checksum=$(head -1 "$work/in.jsonl" | grep -o '"checksum":"sha256:[0-9a-f]*"' | head -1 | cut -d'"' -f4)

quor_cmd=("$quor" engine)
peer_cmd=(env NODE_PATH="$peer_dir/node_modules" PEER_CHECKSUM="$checksum" node "$here/peer/peer.js")

# Lines per second of one pinned run of the command; its answers in $2.
rate() {
  local out=$1 start end
  shift
  start=$EPOCHREALTIME
  taskset -c "$cpu" "$@" < "$work/in.jsonl" > "$out"
  end=$EPOCHREALTIME
  awk -v n="$lines" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f\n", n / (e - s) }'
}

# One run of each to check the answers: every line answered, none failed,
# and the same bytes from both (the load line apart).
rate "$work/quor.out" "${quor_cmd[@]}" > /dev/null
rate "$work/peer.out" "${peer_cmd[@]}" > /dev/null
if [[ $(wc -l < "$work/quor.out") -ne $((lines + 1)) ]] || grep -q '"ok":false' "$work/quor.out"; then
  echo "bench: quor did not answer every line:" >&2
  grep -m1 '"ok":false' "$work/quor.out" >&2 || true
  exit 1
fi
if cmp -s <(tail -n +2 "$work/quor.out") <(tail -n +2 "$work/peer.out"); then
  answers="the same bytes from both"
else
  answers="NOT the same bytes: $(tail -n +2 "$work/quor.out" | head -1 | cut -c1-120) ..."
fi

for ((r = 0; r < runs; r++)); do
  rate "$work/quor.out" "${quor_cmd[@]}" >> "$work/quor.rates"
  rate "$work/peer.out" "${peer_cmd[@]}" >> "$work/peer.rates"
done
q=$(median < "$work/quor.rates")
p=$(median < "$work/peer.rates")
echo "== side by side on core $cpu: $lines evaluate lines, $runs runs each, interleaved; answers: $answers"
printf '%-34s %9.0f lines/s median (%s)\n' "quor engine" "$q" "$(spread < "$work/quor.rates")"
printf '%-34s %9.0f lines/s median (%s)\n' "json-logic-engine $peer_version (node)" "$p" \
  "$(spread < "$work/peer.rates")"
awk -v q="$q" -v p="$p" 'BEGIN { printf "%-34s %9.2f\n", "ratio quor / peer", q / p }'

[[ -n "$scale" ]] || exit 0
echo "== scale-out: engines side by side, one core each, $lines lines each (median of 3)"
single=
for k in $scale; do
  ((k <= cores)) || continue
  : > "$work/agg.rates"
  for ((r = 0; r < 3; r++)); do
    start=$EPOCHREALTIME
    for ((i = 0; i < k; i++)); do
      taskset -c "$i" "${quor_cmd[@]}" < "$work/in.jsonl" > "$work/scale$i.out" &
    done
    wait
    end=$EPOCHREALTIME
    awk -v n="$((k * lines))" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f\n", n / (e - s) }' >> "$work/agg.rates"
  done
  agg=$(median < "$work/agg.rates")
  single=${single:-$agg}
  awk -v k="$k" -v a="$agg" -v s="$single" \
    'BEGIN { printf "%d engine(s) %12.0f lines/s aggregate  %5.0f%% efficiency\n", k, a, 100 * a / (k * s) }'
done
