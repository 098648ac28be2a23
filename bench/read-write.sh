#!/usr/bin/env bash
# One wide line, about 29 MB of JSON holding 3 million numbers and 300,000
# short texts (300,000 rows of a text and ten numbers, written as a host's
# JSON encoder writes them), as the env of an `expression` line:
# - read and answered by `quor engine` (the rows counted), against Python's
#   json module (its C accelerator) reading it, and simdjson (the Debian
#   package libsimdjson-dev, when installed) parsing it into its document
#   tree (bench/yardstick/simdjson_roundtrip.cc, built here);
# - read and written back by `quor engine` (the data as the answer), against
#   Python reading and writing it, and simdjson parsing and minifying it;
# - as the params of a `ping` to `quor mcp`, answered with an empty result.
# Each command runs RUNS times, all in turn; prints the median wall and CPU
# seconds of each and the ratios of the CPU times.
#   bench/read-write.sh [quor binary] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quor=${1:-$here/../build/src/cli/quor}
runs=${2:-5}
source "$here/lines.sh"
quor=$(absolute "$quor")
python=$(python_interpreter)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The rows: a text and ten numbers each, integers and decimals of a few
# digits, some negative.
awk 'BEGIN {
  for (i = 0; i < 300000; i++) {
    printf "%s{\"t\":\"row-%06d\",\"v\":[", (i ? "," : ""), i
    for (j = 0; j < 10; j++) {
      k = (i * 10 + j) * 7919 % 100000
      if (k % 3 == 0) printf "%s%d", (j ? "," : ""), k
      else if (k % 3 == 1) printf "%s%d.%d", (j ? "," : ""), k % 5000, 1 + k % 9
      else printf "%s-%d.%02d", (j ? "," : ""), k % 500, 1 + k % 97 + (k % 97 % 10 == 9)
    }
    printf "]}"
  }
}' > "$work/rows"
# Read and answered: the rows counted; read and written back: the data
# as the answer.
{
  printf '%s' '{"id":1,"command":"expression","expr":{"op":"len","args":[{"var":"data.rows"}]},'
  printf '%s' '"env":{"data":{"rows":['
  cat "$work/rows"
  printf ']}}}\n'
} > "$work/read.jsonl"
{
  printf '%s' '{"id":1,"command":"expression","expr":{"var":"data"},"env":{"data":{"rows":['
  cat "$work/rows"
  printf ']}}}\n'
} > "$work/write.jsonl"
{
  printf '%s' '{"jsonrpc":"2.0","id":1,"method":"ping","params":{"rows":['
  cat "$work/rows"
  printf ']}}\n'
} > "$work/mcp.jsonl"
{
  printf '%s' '{"rows":['
  cat "$work/rows"
  printf ']}\n'
} > "$work/data.json"
bytes=$(wc -c < "$work/data.json")

if [[ $("$quor" engine < "$work/read.jsonl") != '{"id":1,"ok":true,"result":300000}' ]]; then
  echo "bench: the engine did not count the rows" >&2
  exit 1
fi
"$quor" engine < "$work/write.jsonl" > "$work/answer"
if ! head -c 40 "$work/answer" | grep -q '^{"id":1,"ok":true,"result":{"rows":\['; then
  echo "bench: the engine did not answer: $(head -c 300 "$work/answer")" >&2
  exit 1
fi
"$quor" mcp < "$work/mcp.jsonl" > "$work/mcp-answer" 2>/dev/null
if [[ $(cat "$work/mcp-answer") != '{"jsonrpc":"2.0","id":1,"result":{}}' ]]; then
  echo "bench: the agent server did not answer: $(head -c 300 "$work/mcp-answer")" >&2
  exit 1
fi
simdjson=""
if [[ -e /usr/include/simdjson.h ]] && command -v g++ >/dev/null; then
  g++ -O3 -std=c++17 "$here/yardstick/simdjson_roundtrip.cc" -lsimdjson -o "$work/simdjson_roundtrip"
  simdjson=$work/simdjson_roundtrip
fi

# "wall cpu" seconds (cpu: user + system) of one run of a command reading
# the file in $1, appended to the file in $2.
once() {
  local in=$1 to=$2 TIMEFORMAT='%R %U %S'
  shift 2
  { time "$@" < "$in" > /dev/null 2>&1; } 2>&1 | awk '{ printf "%.4f %.4f\n", $1, $2 + $3 }' >> "$to"
}
for ((i = 0; i < runs; i++)); do
  once "$work/read.jsonl" "$work/read.times" "$quor" engine
  once "$work/write.jsonl" "$work/write.times" "$quor" engine
  once "$work/mcp.jsonl" "$work/mcp.times" "$quor" mcp
  once "$work/data.json" "$work/pyread.times" "$python" -c \
    'import json,sys; sys.stdout.write(str(len(json.loads(sys.stdin.read()))))'
  once "$work/data.json" "$work/pywrite.times" "$python" -c \
    'import json,sys; sys.stdout.write(json.dumps(json.loads(sys.stdin.read()), separators=(",", ":")))'
  if [[ -n $simdjson ]]; then
    once "$work/data.json" "$work/sjread.times" "$simdjson"
    once "$work/data.json" "$work/sjwrite.times" "$simdjson" --write
  fi
done
med() { cut -d' ' -f"$2" "$1" | median; }

echo "== one wide line ($bytes bytes of data: 3,000,000 numbers, 300,000 texts), median of $runs runs"
row() { printf "%-48s %8.3f s wall %8.3f s cpu\n" "$1" "$(med "$work/$2.times" 1)" "$(med "$work/$2.times" 2)"; }
ratio() { awk -v a="$(med "$work/$2.times" 2)" -v b="$(med "$work/$3.times" 2)" -v n="$1" \
  'BEGIN { printf "%-48s %8.2f\n", n, a / b }'; }
row "quor engine, read and answered (rows counted)" read
row "quor engine, read and written back" write
row "quor mcp, ping" mcp
row "python3 json.loads" pyread
row "python3 json.loads + json.dumps" pywrite
if [[ -n $simdjson ]]; then
  row "simdjson parse" sjread
  row "simdjson parse + minify" sjwrite
fi
echo "-- ratios of cpu time"
ratio "quor engine read / python loads" read pyread
ratio "quor engine read and write / python" write pywrite
ratio "quor mcp ping / python loads" mcp pyread
ratio "quor mcp ping / quor engine read" mcp read
if [[ -n $simdjson ]]; then
  ratio "quor engine read / simdjson parse" read sjread
  ratio "quor engine read and write / simdjson" write sjwrite
fi
