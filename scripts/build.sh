#!/usr/bin/env bash
# Installs missing dependencies, configures and builds quor into build/.
#   scripts/build.sh            the program, the tests and the benchmarks, with
#                               only warnings and errors shown (the test
#                               command and CI build this way)
#   scripts/build.sh --program  the program alone, build/src/cli/quor, with
#                               the build's progress shown
# Further arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
program_only=0
if [[ "${1:-}" == "--program" ]]; then
  program_only=1
  shift
fi
bash scripts/bootstrap.sh
if ((program_only)); then
  echo "build.sh: configuring build/"
fi
cmake -S . -B build -G Ninja -DQUOR_WERROR=ON -DQUOR_BENCH=ON "$@" >/dev/null
if ((program_only)); then
  echo "build.sh: building the program (the first build takes a few minutes)"
  cmake --build build -j "$(nproc)" --target quor
  echo "build.sh: built build/src/cli/quor"
else
  cmake --build build -j "$(nproc)" -- --quiet
fi
