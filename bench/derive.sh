#!/usr/bin/env bash
# `quor derive` of one schema of a large generated OpenAPI document
# (bench/gen-openapi.py, about 14 MB of JSON): the median CPU time (user +
# system) and the largest maximum resident set of a few runs, for a schema
# that reaches a long chain of others (Entity0) and one that reaches nothing
# (Leaf3), next to the document's size; then Leaf3 from the same document
# written as YAML (about 11 MB), which is read whole. A second binary, when
# given, is run the same way and its output compared byte for byte with the
# first one's.
#   bench/derive.sh [quor binary] [runs] [other quor binary]
# Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quor=${1:-$here/../build/src/cli/quor}
runs=${2:-5}
other=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/gen-openapi.py" > "$work/openapi.json"
python3 "$here/gen-openapi.py" --yaml > "$work/openapi.yaml"
size=$(stat -c %s "$work/openapi.json")
printf "derive: document of %d bytes (%.1f MB)\n" "$size" "$(echo "$size / 1000000" | bc -l)"

# The cases: "<document> <schema>".
cases=("openapi.json Entity0" "openapi.json Leaf3" "openapi.yaml Leaf3")

# One run: "<cpu seconds> <max rss KiB>", the output in $work/out.<tag>.
once() {
  local bin=$1 doc=$2 schema=$3 tag=$4
  /usr/bin/time -f '%U %S %M' -o "$work/time" \
    "$bin" derive "$work/$doc" --schema "$schema" --id bench.generated -o "$work/out.$tag.yaml" > /dev/null 2>&1
  awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
}

measure() {
  local bin=$1 name=$2
  for c in "${cases[@]}"; do
    read -r doc schema <<< "$c"
    local bytes
    bytes=$(stat -c %s "$work/$doc")
    for _ in $(seq "$runs"); do once "$bin" "$doc" "$schema" "$name.$doc.$schema"; done > "$work/runs"
    local cpu rss
    cpu=$(sort -n "$work/runs" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    rss=$(sort -n -k2 "$work/runs" | tail -1 | awk '{ print $2 }')
    printf 'derive %-6s %-12s %-7s cpu %6.3f s  max rss %7.1f MB  (%.2f times the document)\n' \
      "$name" "$doc" "$schema" "$cpu" "$(echo "$rss / 1024" | bc -l)" "$(echo "$rss * 1024 / $bytes" | bc -l)"
  done
}

measure "$quor" this
if [[ -n "$other" ]]; then
  measure "$other" other
  for c in "${cases[@]}"; do
    read -r doc schema <<< "$c"
    cmp "$work/out.this.$doc.$schema.yaml" "$work/out.other.$doc.$schema.yaml"
  done
  echo "derive: the outputs of both binaries are identical"
fi
