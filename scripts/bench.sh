#!/usr/bin/env bash
# Builds quor and runs every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release
for b in build/bench/quor_bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
echo "== engine protocol, whole process"
bench/engine-lines.sh build/src/cli/quor 200000
