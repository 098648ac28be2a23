#!/usr/bin/env bash
# Builds quor (Release) and runs every benchmark: the in-process benchmarks,
# the whole-process engine benchmark, the instruction and allocation counts
# per evaluate line (callgrind) and the side-by-side run against
# json-logic-engine with its scale-out run, and the project benchmarks.
#   scripts/bench.sh [lines] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-200000}
runs=${2:-5}
bash scripts/bootstrap.sh --bench
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release
for b in build/bench/quor_bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
echo "== engine protocol, whole process"
bench/engine-lines.sh build/src/cli/quor "$lines"
bench/callgrind.sh build/src/cli/quor
bench/peer.sh build/src/cli/quor "$lines" "$runs"
# Projects: questions about one ruleset among 1, 100 and 1,000, compile --all,
# and the YAML reader's plain scalars.
bench/project.sh build/src/cli/quor
bench/yaml-scalars.sh build/src/cli/quor
echo "== derive of one schema of a large generated OpenAPI document"
bench/derive.sh build/src/cli/quor 3
bench/large-line.sh build/src/cli/quor "$runs"
