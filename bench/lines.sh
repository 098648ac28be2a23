# Shared by the whole-process benchmarks (sourced, not run): the input files
# of `quor engine` made from a ruleset and a request in bench/data, and the
# small helpers of the scripts.

# The path made absolute.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

# The python3 interpreter itself, not a version manager's wrapper that
# starts it, for the yardsticks that time Python's json module.
python_interpreter() {
  command -v python3 >/dev/null || { echo "bench: python3 is needed for the yardstick" >&2; return 1; }
  python3 -c 'import sys; print(sys.executable)'
}

# The JSON file as one line.
compact_file() { tr -d '\n' < "$1"; }

#   engine_input QUOR RULESET.json REQUEST.json ID LINES OUT.jsonl
# writes one `load` line with the compiled bundle, then LINES evaluate lines
# against the ruleset kept under ID (their `id` counts up from 1).
engine_input() {
  local quor=$1 ruleset=$2 request=$3 id=$4 lines=$5 out=$6
  local doc bundle req
  doc=$(compact_file "$ruleset")
  bundle=$(printf '{"command":"compile","document":%s}\n' "$doc" | "$quor" engine |
    sed -e 's/^{"ok":true,"result"://' -e 's/}$//')
  if [[ "$bundle" != '{"quorvaneBundle"'* ]]; then
    echo "bench: $ruleset does not compile: ${bundle:0:300}" >&2
    return 1
  fi
  req=$(compact_file "$request")
  {
    printf '{"command":"load","bundle":%s}\n' "$bundle"
    ID=$id REQ=$req awk -v n="$lines" 'BEGIN {
      for (i = 1; i <= n; i++)
        printf "{\"id\":%d,\"command\":\"evaluate\",\"ruleset\":\"%s\",\"request\":%s}\n", i, ENVIRON["ID"], ENVIRON["REQ"]
    }'
  } > "$out"
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The smallest and largest of the numbers on standard input, as "min-max".
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.0f-%.0f", lo, hi }'; }
