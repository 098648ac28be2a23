#!/usr/bin/env bash
# One large document through the engine protocol: an `evaluate` line of
# about 30 MB (the reference request with a long list of order lines, for
# the reference ruleset loaded by id), read and answered by `quor engine`,
# against Python's json module reading and writing the same line (its C
# accelerator: json.dumps(json.loads(line))), and the same order lines as
# the data of one `evaluate_rules` call to `quor mcp` on the example
# project. Then a line of the same size made mostly of numbers (order lines
# of ten numbers and one short text each: 3 million numbers and 300,000
# texts at 30 MB), evaluated by `quor engine` and carried as the params of a
# `ping` to `quor mcp`, which reads the whole message and no parameter. Each
# command runs RUNS times; prints the median wall and CPU seconds of each
# and their ratios to Python's (on a shared machine the CPU figures swing
# less), and for the ping its ratios to the engine's.
#   bench/large-line.sh [quor binary] [runs] [megabytes]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quor=${1:-$here/../build/src/cli/quor}
runs=${2:-5}
megabytes=${3:-30}
source "$here/lines.sh"
# Absolute: the agent server run starts from inside the example project.
quor=$(absolute "$quor")
python=$(python_interpreter)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The load line, then one evaluate line whose data holds enough order lines
# (about 40 bytes each, prices and quantities varied, every number written
# as a host's JSON encoder writes it) for the size asked.
engine_input "$quor" "$here/data/reference.ruleset.json" "$here/data/reference.request.json" \
  bench.orders 0 "$work/load.jsonl"
count=$((megabytes * 1000000 / 42))
awk -v n="$count" 'BEGIN {
  for (i = 0; i < n; i++) {
    cents = 1 + i % 97
    if (cents % 10 == 0) cents++
    printf "%s{\"sku\":\"S-%d\",\"price\":%d.%02d,\"qty\":%d}", (i ? "," : ""), i, i % 500, cents, 1 + i % 7
  }
}' > "$work/items"
{
  printf '%s' '{"id":1,"command":"evaluate","ruleset":"bench.orders","request":{'
  printf '%s' '"entity":"Order","operation":"create","locale":"de-CH",'
  printf '%s' '"actor":{"id":"u-17","roles":["clerk"]},"data":{"id":"ord-1001",'
  printf '%s' '"customer":{"name":"Ada Lovelace","email":"ada@example.com"},'
  printf '%s' '"country":"CH","currency":"EUR","delivery":"express","gift":false,"lines":['
  cat "$work/items"
  printf ']}}}\n'
} > "$work/line.jsonl"
cat "$work/load.jsonl" "$work/line.jsonl" > "$work/engine.jsonl"
bytes=$(wc -c < "$work/line.jsonl")

# The same order lines through the agent server: an `evaluate_rules` call on
# the example project, its data as the JSON string the tool takes.
cp -r "$here/../examples/orders" "$work/project"
{
  echo '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
  echo '{"jsonrpc":"2.0","method":"notifications/initialized"}'
  printf '%s' '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"evaluate_rules","arguments":{'
  printf '%s' '"ruleset":"shop.orders","entity":"Order","operation":"create","data_json":"'
  printf '%s' '{\"id\":\"ord-1001\",\"currency\":\"EUR\",\"items\":['
  sed 's/"/\\"/g' "$work/items"
  printf ']}"}}}\n'
} > "$work/mcp.jsonl"

"$quor" engine < "$work/engine.jsonl" > "$work/answers"
if [[ $(grep -c '"ok":true' "$work/answers") != 2 ]]; then
  echo "bench: an answer failed: $(grep -m1 -v '"ok":true' "$work/answers" | cut -c1-300)" >&2
  exit 1
fi
(cd "$work/project" && "$quor" mcp < "$work/mcp.jsonl" > "$work/mcp-answers" 2>/dev/null)
if ! grep -q '"decision"' "$work/mcp-answers"; then
  echo "bench: the agent server did not answer: $(tail -c 300 "$work/mcp-answers")" >&2
  exit 1
fi

# "wall cpu" seconds (cpu: user + system) of each of RUNS runs of a command
# reading the file in $1, one run a line.
times() {
  local in=$1 i TIMEFORMAT='%R %U %S'
  shift
  for ((i = 0; i < runs; i++)); do
    { time "$@" < "$in" > /dev/null 2>&1; } 2>&1 | awk '{ printf "%.4f %.4f\n", $1, $2 + $3 }'
  done
}
times "$work/engine.jsonl" "$quor" engine > "$work/engine.times"
(cd "$work/project" && times "$work/mcp.jsonl" "$quor" mcp) > "$work/mcp.times"
times "$work/line.jsonl" "$python" -c \
  'import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read())))' > "$work/python.times"
# The median of column $2 of the times in file $1.
med() { cut -d' ' -f"$2" "$1" | median; }

echo "== one large line ($bytes bytes, $count order lines), median of $runs runs"
row() { printf "%-40s %8.3f s wall %8.3f s cpu\n" "$1" "$(med "$2" 1)" "$(med "$2" 2)"; }
ratio() { awk -v a="$(med "$2" "$3")" -v b="$(med "$work/python.times" "$3")" -v n="$1" \
  'BEGIN { printf "%-40s %8.2f\n", n, a / b }'; }
row "quor engine (load, evaluate)" "$work/engine.times"
row "quor mcp (initialize, evaluate_rules)" "$work/mcp.times"
row "python3 json.loads + json.dumps" "$work/python.times"
ratio "ratio quor engine / python, wall" "$work/engine.times" 1
ratio "ratio quor engine / python, cpu" "$work/engine.times" 2
ratio "ratio quor mcp / python, wall" "$work/mcp.times" 1
ratio "ratio quor mcp / python, cpu" "$work/mcp.times" 2

# The line of numbers: the evaluate line for the engine, and the same
# request object as the params of a ping (after an initialize) for the
# agent server; Python's round trip reads and writes the ping line.
awk -v n="$((megabytes * 10000))" 'BEGIN {
  for (i = 0; i < n; i++) {
    c = 1 + i % 97
    if (c % 10 == 0) c++
    printf "%s{\"sku\":\"S-%d\",\"price\":%d.%02d,\"qty\":%d,\"w\":[%d,%d.%02d,%d,%d.5,%d,%d.25,%d,%d]}", (i ? "," : ""),
      i, i % 500, c, 1 + i % 7, i % 10000, i % 1000, c, i * 7 % 100000, i % 4096, i * 13 % 1000000, i % 999,
      i % 65536, i * 31 % 1000
  }
}' > "$work/numbers"
request() {
  printf '%s' '{"entity":"Order","operation":"create","locale":"de-CH","actor":{"id":"u-17","roles":["clerk"]},'
  printf '%s' '"data":{"id":"ord-1001","customer":{"name":"Ada Lovelace","email":"ada@example.com"},'
  printf '%s' '"country":"CH","currency":"EUR","delivery":"express","gift":false,"lines":['
  cat "$work/numbers"
  printf ']}}'
}
{
  cat "$work/load.jsonl"
  printf '%s' '{"id":1,"command":"evaluate","ruleset":"bench.orders","request":'
  request
  printf '}\n'
} > "$work/numbers-engine.jsonl"
{
  printf '%s' '{"jsonrpc":"2.0","id":2,"method":"ping","params":'
  request
  printf '}\n'
} > "$work/ping-line.jsonl"
{ head -1 "$work/mcp.jsonl"; cat "$work/ping-line.jsonl"; } > "$work/ping.jsonl"
"$quor" engine < "$work/numbers-engine.jsonl" > "$work/answers"
if [[ $(grep -c '"ok":true' "$work/answers") != 2 ]]; then
  echo "bench: an answer failed: $(grep -m1 -v '"ok":true' "$work/answers" | cut -c1-300)" >&2
  exit 1
fi
"$quor" mcp < "$work/ping.jsonl" > "$work/mcp-answers" 2>/dev/null
if [[ $(tail -1 "$work/mcp-answers") != '{"jsonrpc":"2.0","id":2,"result":{}}' ]]; then
  echo "bench: the agent server did not answer the ping: $(tail -c 300 "$work/mcp-answers")" >&2
  exit 1
fi
times "$work/numbers-engine.jsonl" "$quor" engine > "$work/engine.times"
times "$work/ping.jsonl" "$quor" mcp > "$work/mcp.times"
times "$work/ping-line.jsonl" "$python" -c \
  'import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read())))' > "$work/python.times"
versus() { awk -v a="$(med "$work/mcp.times" "$2")" -v b="$(med "$work/engine.times" "$2")" -v n="$1" \
  'BEGIN { printf "%-40s %8.2f\n", n, a / b }'; }

echo "== one large line of numbers ($(wc -c < "$work/ping-line.jsonl") bytes, $((megabytes * 100000)) numbers), median of $runs runs"
row "quor engine (load, evaluate)" "$work/engine.times"
row "quor mcp (initialize, ping)" "$work/mcp.times"
row "python3 json.loads + json.dumps" "$work/python.times"
versus "ratio quor mcp / quor engine, wall" 1
versus "ratio quor mcp / quor engine, cpu" 2
ratio "ratio quor mcp / python, wall" "$work/mcp.times" 1
ratio "ratio quor mcp / python, cpu" "$work/mcp.times" 2
