#!/usr/bin/env bash
# Installs missing dependencies, configures, builds and runs every test: the
# GCC build with warnings as errors, then the clang build with the sanitizers
# (unit and black-box tests again, and the fuzz targets over their corpora).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" </dev/null
bash scripts/sanitize.sh
