#!/usr/bin/env bash
# Builds quor and runs it on the shipped example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
echo "== the example request, read and written back in its member order:"
build/src/cli/quor < examples/order-request.json
