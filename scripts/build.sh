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
# A build/ that an earlier run as root left (sudo bash scripts/demo.sh) has
# files no other user may change, and every build would fail somewhere in
# the middle: say so first, and how to get it back. Nothing is changed here.
if [[ -e build && "$(id -u)" -ne 0 ]]; then
  foreign=$(find build ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  if [[ -n $foreign ]]; then
    owner=$(stat -c %U "$foreign" 2>/dev/null || echo "another user")
    me=$(id -un 2>/dev/null || id -u)
    echo "build.sh: build/ holds files that belong to $owner ($foreign, for one): a build as $me cannot write there." >&2
    echo "build.sh: give the folder back to yourself, or remove it, then build again:" >&2
    echo "  sudo chown -R $me: build" >&2
    echo "  (or: sudo rm -rf build)" >&2
    exit 1
  fi
fi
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
