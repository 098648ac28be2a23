#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   scripts/fuzz.sh [seconds per target] [target...]
# With 0 seconds each target runs once over its corpus (a regression run).
# New inputs found are written to build-fuzz/corpus/<target>/, crashes to
# build-fuzz/findings/<target>/; the checked-in seeds are in fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/bootstrap.sh --fuzz
CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUOR_FUZZ=ON -DQUOR_TESTS=OFF -DQUOR_BENCH=OFF >/dev/null
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in fuzz/fuzz_*.cc; do targets+=("$(basename "$f" .cc)"); done
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
status=0
# The public suites, when present, are read in place as further seeds.
suites=../shared/suites
extra_seeds() {
  case "$1" in
    fuzz_json) [[ -d $suites/jsontestsuite ]] && echo "$suites/jsontestsuite/test_parsing" ;;
    fuzz_yaml) [[ -d $suites/yaml-test-suite ]] && echo "$suites/yaml-test-suite" ;;
  esac
  return 0
}
for t in "${targets[@]}"; do
  seeds="fuzz/corpus/${t#fuzz_}"
  more=$(extra_seeds "$t")
  work="build-fuzz/corpus/$t"
  findings="build-fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== $t"
  if [[ "$seconds" == 0 ]]; then
    "build-fuzz/fuzz/$t" -runs=0 "$seeds" $more 2>&1 | tail -n 2 || status=1
  else
    "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$seeds" $more 2>&1 \
      | grep -E '^(#|stat::number_of_executed_units|==|SUMMARY|artifact)' | tail -n 4 || status=1
  fi
done
exit $status
