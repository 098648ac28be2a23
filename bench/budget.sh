#!/usr/bin/env bash
# What one step budget costs in time, operator by operator and pattern form
# by pattern form: the table of build/bench/quor_budget_table (the input of
# each that costs the most time per step it is charged, its steps, the CPU
# seconds of one budget of 10,000,000 steps and the ratio to a budget of
# `add`), pinned to one core; then, through the whole program, two
# `expression` lines that end with the budget's error: 20,000 searches of a
# class of 990 characters over 10,000 é, a new pattern of 980 characters
# (a* 490 times, which RE2 keeps as one a*) compiled for each of 300,000
# elements, and a new pattern of 238 negated classes of four-byte characters
# for each element; last, `quor check` of rulesets of 2,000 rules whose
# literal patterns (compiled at load, charging nothing) take the longest to
# compile for their size, in CPU seconds per MB of the file.
#   bench/budget.sh [build dir] [runs]
# Build the table with the benchmarks (-DQUOR_BENCH=ON), Release for figures
# to compare: cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
# -DQUOR_BENCH=ON && cmake --build build-rel -j4 --target quor quor_budget_table
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-3}
table=$build/bench/quor_budget_table
quor=$build/src/cli/quor
for f in "$table" "$quor"; do
  [[ -x $f ]] || { echo "bench: $f is missing (build with -DQUOR_BENCH=ON)" >&2; exit 1; }
done
command -v python3 >/dev/null || { echo "bench: python3 is needed for the whole-program lines" >&2; exit 1; }
cores=$(nproc)
cpu=${BENCH_CPU:-$((cores - 1))}
pin=(taskset -c "$cpu")
command -v taskset >/dev/null || pin=()
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The line through the engine: its answer and wall time.
engine_line() {
  local start end
  start=$(date +%s.%N)
  "${pin[@]}" "$quor" engine < "$1" > "$work/answer"
  end=$(date +%s.%N)
  echo "answer: $(head -c 200 "$work/answer")"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "wall time: %.2f s\n", e - s }'
}

echo "== one budget, operator by operator (CPU seconds, the median of $runs)"
"${pin[@]}" "$table" --runs "$runs"

echo "== quor engine: 20,000 searches of a class of 990 characters over 10,000 é"
python3 - > "$work/line.jsonl" <<'EOF'
import json
listed = "".join(chr(0x100 + 2 * i) for i in range(990))
search = {"op": "matches", "args": [{"var": "data.s"}, "^[^" + listed + "]*$"]}
expr = {"op": "map", "args": [{"var": "data.l"}, search]}
print(json.dumps({"command": "expression", "expr": expr,
                  "env": {"data": {"l": list(range(20000)), "s": "é" * 10000}}}))
EOF
engine_line "$work/line.jsonl"

echo "== quor engine: a new pattern of 980 characters, a* 490 times, for each of 300,000 elements"
python3 - > "$work/compile.jsonl" <<'EOF'
import json
text = {"op": "concat", "args": [{"op": "text", "args": [{"var": "item"}]}, "a*" * 490]}
expr = {"op": "map", "args": [{"var": "data.l"}, {"op": "matches", "args": ["ab", text]}]}
print(json.dumps({"command": "expression", "expr": expr, "env": {"data": {"l": list(range(300000))}}}))
EOF
engine_line "$work/compile.jsonl"

echo "== quor engine: a new pattern of 238 negated classes of four-byte characters for each of 300,000 elements"
python3 - > "$work/classes.jsonl" <<'EOF'
import json
classes = "".join("[^%s]" % chr(0x10000 + i) for i in range(238))
text = {"op": "concat", "args": ["^", {"op": "text", "args": [{"var": "item"}]}, classes, ".*$"]}
expr = {"op": "map", "args": [{"var": "data.l"}, {"op": "matches", "args": ["ab", text]}]}
print(json.dumps({"command": "expression", "expr": expr, "env": {"data": {"l": list(range(300000))}}}))
EOF
engine_line "$work/classes.jsonl"

echo "== quor check: 2,000 rules, each with a literal pattern of one shape (CPU seconds per MB of the file)"
echo '{"$defs": {"Doc": {"type": "object", "properties": {"s": {"type": "string"}}}}}' > "$work/doc.schema.json"
for shape in a neg4 neg3 neg2 ranges count; do
  python3 - "$shape" > "$work/$shape.ruleset.json" <<'EOF'
import json, sys
shape = sys.argv[1]
def pattern(k):
    if shape == "a": return "^" + "[a]" * 238 + ".*$" + str(k)
    if shape == "neg4": return "^" + "".join("[^%s]" % chr(0x10000 + (7 * k + i) % 60000) for i in range(238)) + ".*$"
    if shape == "neg3": return "".join("[^%s]" % chr(0x800 + (7 * k + 37 * i) % 50000) for i in range(247))
    if shape == "neg2": return "".join("[^%s]" % chr(0x100 + (k + i) % 1700) for i in range(247))
    if shape == "ranges":
        return "".join("[%s-%s]" % (chr(0x100 + (k + i) % 1700), chr(0x10FFFF - 3 * i)) for i in range(198))
    return "(?:" + "a{1000}" * 141 + "){0}" + str(k)
rules = [{"id": "r%d" % k, "kind": "validation", "target": {"entity": "Doc", "field": "/s"},
          "operations": ["create"], "assert": {"op": "matches", "args": [{"var": "data.s"}, pattern(k)]},
          "severity": "error", "finding": {"code": "C-%d" % k, "message": "m"}} for k in range(2000)]
print(json.dumps({"quorvane": "1.0.0", "kind": "RuleSet",
                  "metadata": {"id": "bench.patterns", "version": "1.0.0", "title": "Literal patterns"},
                  "scope": [{"level": "org", "id": "acme"}],
                  "entities": {"Doc": {"schema": {"$ref": "./doc.schema.json#/$defs/Doc"}}},
                  "rules": rules, "messages": {"en": {"m": "no"}}}, ensure_ascii=False))
EOF
  bytes=$(stat -c %s "$work/$shape.ruleset.json")
  # The CPU time (user and system) and the peak resident memory of the check.
  used=$(python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime, r.ru_maxrss)' "${pin[@]}" "$quor" check "$work/$shape.ruleset.json")
  echo "$shape $bytes $used" | awk '{ mb = $2 / 1e6
    printf "%-7s %5.2f MB  %6.2f s  %5.2f s per MB  %5.0f MB resident\n", $1, mb, $3, $3 / mb, $4 / 1024 }'
done
