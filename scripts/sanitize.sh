#!/usr/bin/env bash
# Builds quor with clang, AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer coverage into build-san/, runs every unit and black-box test
# there, then runs each fuzz target once over its corpus (a regression run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh --fuzz
CXX=clang++-14 cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUOR_FUZZ=ON -DQUOR_TESTS=ON -DQUOR_BENCH=OFF -DQUOR_WERROR=ON >/dev/null
cmake --build build-san -j "$(nproc)" -- --quiet
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-san --output-on-failure -j "$(nproc)" </dev/null
bash scripts/fuzz.sh 0
