#!/usr/bin/env bash
# Installs missing dependencies, configures and builds quor into build/.
# Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DQUOR_WERROR=ON -DQUOR_BENCH=ON "$@" >/dev/null
cmake --build build -j "$(nproc)" -- --quiet
