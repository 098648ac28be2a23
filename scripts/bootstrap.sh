#!/usr/bin/env bash
# Installs the Debian packages that building and testing quor needs, and only
# those that are missing. This is the one place that names them. jq is for
# the demo and the tests of the README's shell examples, which test
# evaluate's answers with it. lld is the linker of every build (CMakeLists.txt).
#   scripts/bootstrap.sh          build + test dependencies
#   scripts/bootstrap.sh --fuzz   also clang and its fuzzing runtime
#   scripts/bootstrap.sh --bench  also valgrind (the benchmarks, never CI)
set -euo pipefail

packages=(
  g++ lld cmake ninja-build pkg-config git
  libgtest-dev libbenchmark-dev
  libre2-dev libyaml-dev libgmp-dev libssl-dev libcurl4-openssl-dev
  libutf8proc-dev
  jq
)
# The end-to-end test of the agent server drives it with the official MCP
# TypeScript SDK client, and the engine benchmark runs its peer, both on
# Node.js and npm. A machine may already
# have a Node with its own npm, which Debian's npm package would conflict
# with: each is added only when its command is missing.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
# strace stops a test's process at an exact system call (the kill test of
# the proposals store, which skips where strace is missing or cannot trace).
packages+=(strace)
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
if [[ "$(id -u)" -ne 0 ]]; then
  echo "bootstrap: these packages are missing and installing them needs root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  echo "bootstrap: run this script as root (for example with sudo)." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
