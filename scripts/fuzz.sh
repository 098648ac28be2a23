#!/usr/bin/env bash
# Runs the libFuzzer targets of the sanitizer build (build-san/, made by
# scripts/sanitize.sh or here when missing).
#   scripts/fuzz.sh [seconds per target] [target...]
# With 0 seconds each target runs once over its corpus (a regression run).
# New inputs found are written to build-san/corpus/<target>/, crashes to
# build-san/findings/<target>/ (in both modes); the checked-in seeds are in fuzz/corpus/, and
# the public suites, when present, are read in place as further seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
if [[ ! -f build-san/build.ninja ]]; then
  bash scripts/bootstrap.sh --fuzz
  CXX=clang++-14 cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUOR_FUZZ=ON -DQUOR_TESTS=ON -DQUOR_BENCH=OFF -DQUOR_WERROR=ON >/dev/null
fi
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in fuzz/fuzz_*.cc; do targets+=("$(basename "$f" .cc)"); done
fi
cmake --build build-san -j "$(nproc)" --target "${targets[@]}"
suites=../shared/suites
extra_seeds() {
  case "$1" in
    fuzz_json) [[ -d $suites/jsontestsuite ]] && echo "$suites/jsontestsuite/test_parsing" ;;
    fuzz_yaml) [[ -d $suites/yaml-test-suite ]] && echo "$suites/yaml-test-suite" ;;
  esac
  return 0
}
status=0
for t in "${targets[@]}"; do
  seeds="fuzz/corpus/${t#fuzz_}"
  more=$(extra_seeds "$t")
  work="build-san/corpus/$t"
  findings="build-san/findings/$t"
  mkdir -p "$work" "$findings"
  echo "== $t"
  if [[ "$seconds" == 0 ]]; then
    # A failing input is written to the findings folder (not the working
    # directory), and the report is shown whole; a passing run prints its
    # last line.
    log="build-san/fuzz/$t.regression.log"
    # shellcheck disable=SC2086
    if "build-san/fuzz/$t" -runs=0 -timeout=30 -rss_limit_mb=4096 -artifact_prefix="$findings/" \
      "$seeds" $more >"$log" 2>&1; then
      tail -n 1 "$log"
    else
      tail -n 80 "$log"
      status=1
    fi
  else
    # shellcheck disable=SC2086
    "build-san/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$work" "$seeds" $more 2>&1 \
      | grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|==[0-9]+==|SUMMARY|artifact)' || true
    if compgen -G "$findings/*" >/dev/null; then status=1; fi
  fi
done
exit $status
