#!/usr/bin/env bash
# Plain-scalar resolution in the YAML reader, measured on `quor check --json`
# of a generated project whose rulesets are full of plain scalars: keys,
# words, numbers in several notations, versions, dates, times and booleans
# and nulls in many spellings. One parent for every five rulesets; the others
# extend one. Prints the instructions of the whole run (callgrind, which does
# not swing from run to run as wall time does), the share of them spent in
# RE2's matches, and the median wall time of a few runs. Run it with the
# binaries before and after a change to compare them.
#   bench/yaml-scalars.sh [quor binary] [rulesets] [runs]
#   bench/yaml-scalars.sh --generate DIR [rulesets]    only write the project
# Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Writes a project of $2 rulesets into the directory $1. The scalars are
# picked by index, so the same count always gives the same files.
generate() {
  local dir=$1 count=$2
  mkdir -p "$dir/rules"
  printf 'quor: 1\nproject:\n  name: Scalars\n  idPrefix: acme\nrules:\n  dir: rules\n' > "$dir/quor.yaml"
  printf '{"Order": {"type": "object", "properties": {"total": {"type": "number"}, "status": {"type": "string"}}}}\n' \
    > "$dir/rules/order.schema.json"
  awk -v dir="$dir/rules" -v count="$count" 'BEGIN {
    n = split("pending shipped active closed draft north south east west gold silver bronze " \
              "EUR CHF USD order customer region checkout web-shop team-a sku-17 A1 " \
              "42 -7 +3 0 100 250000 017 0x1F 0o17 1_000 " \
              "4.90 -0.5 .5 1. 1e3 1.5e+3 12.0 3.14159 " \
              "1.0.0 2.3.1 10.4 2024-01-15 2001-12-14t21:59:43.10-05:00 12:30 1:30:00 " \
              "true True TRUE false False FALSE yes Yes NO on OFF y n " \
              "~ null Null NULL = << 3 items 5kg v1 x86_64 e5 inf nan", pool, " ")
    for (i = 0; i < count; i++) {
      file = dir "/r" i ".ruleset.yaml"
      parent = (i % 5 == 0)
      print "quorvane: 1.0.0\nkind: RuleSet\nmetadata:\n  id: acme.r" i "\n  version: 1." (i % 7) ".0" > file
      print "  title: Ruleset " i "\n  owner: team-" (i % 9) "\n  status: active\nscope:\n  - level: org\n    id: acme" > file
      if (!parent) {
        print "  - level: team\n    id: t" i "\nextends:\n  - ruleset: acme.r" (i - i % 5) "\n    version: ^1.0.0" > file
      }
      print "entities:\n  Order:\n    schema:\n      $ref: order.schema.json#/Order" > file
      print "params:\n  limit" i ":\n    type: number\n    default: " (100 + i) ".5\n  enabled" i ":\n    type: boolean\n    default: true" > file
      print "  statuses" i ":\n    type: stringList\n    default: [pending, shipped, closed]" > file
      print "rules:\n  - id: r" i ".total\n    kind: validation\n    target: {entity: Order, field: /total}" > file
      print "    operations: [create, update]\n    assert: {op: lte, args: [{var: data.total}, {var: params.limit" i "}]}" > file
      print "    severity: error\n    finding: {code: T-" i ", message: m" i "}" > file
      print "  - id: r" i ".status\n    kind: validation\n    target: {entity: Order, field: /status}" > file
      print "    operations: [create]\n    assert: {op: in, args: [{var: data.status}, {var: params.statuses" i "}]}" > file
      print "    severity: warning\n    finding: {code: S-" i ", message: s" i "}" > file
      print "messages:\n  en:\n    m" i ": Total above limit\n    s" i ": Unknown status" > file
      print "x-data:" > file
      for (j = 0; j < 60; j++) {
        print "  - " pool[(i * 7 + j * 13) % n + 1] > file
      }
      print "x-table:" > file
      for (j = 0; j < 12; j++) {
        print "  k" j ": {a: " pool[(i * 11 + j * 5) % n + 1] ", b: " pool[(i * 3 + j * 17) % n + 1] "}" > file
      }
      print "tests:\n  - name: passes\n    entity: Order\n    operation: create\n    given:" > file
      print "      data: {total: 5, status: pending}\n    expect:\n      decision: allow\n      findings: []" > file
      close(file)
    }
  }'
}

if [[ "${1:-}" == "--generate" ]]; then
  generate "$2" "${3:-1000}"
  exit 0
fi

quor=$(cd "$(dirname "${1:-$here/../build/src/cli/quor}")" && pwd)/$(basename "${1:-quor}")
count=${2:-1000}
runs=${3:-5}
command -v valgrind >/dev/null || { echo "bench: valgrind is needed (scripts/bootstrap.sh --bench)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generate "$work/project" "$count"
cd "$work/project"

# The report's status is 1 (the rulesets hold scalars YAML parsers read
# differently); any other status means the run went wrong.
check() {
  local status=0
  "$@" "$quor" check --json > "$work/report.json" 2> "$work/check.err" || status=$?
  if [[ $status -gt 1 ]]; then
    echo "bench: quor check ended with status $status: $(head -c 300 "$work/check.err")" >&2
    exit 1
  fi
}

echo "== quor check --json, $count generated rulesets full of plain scalars"
check valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" --compress-strings=no --compress-pos=no
# The instructions spent in RE2 matches: the inclusive cost of every call of
# re2::RE2::FullMatchN (the cost line that follows each "calls=" line), its
# allocations included.
awk '
  /^summary:/ { total = $2 }
  /^cfn=/ { full = index($0, "re2::RE2::FullMatchN") > 0; next }
  /^calls=/ { take = full; next }
  /^[0-9+-]/ { if (take) re2 += $2; take = 0 }
  END { printf "instructions: %.0f  in RE2 FullMatch: %.0f (%.1f %%)\n", total, re2, total ? 100 * re2 / total : 0 }' \
  "$work/cg.out"

times=()
for ((r = 0; r < runs; r++)); do
  start=$(date +%s%N)
  check
  end=$(date +%s%N)
  times+=($(((end - start) / 1000000)))
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
  printf "wall time over %d runs: median %d ms (min %d, max %d)\n", NR, t[int((NR + 1) / 2)], t[1], t[NR] }'
