#!/usr/bin/env bash
# Installs the Debian packages that building and testing quor needs, and only
# those that are missing. This is the one place that names them. jq is for
# the demo and the tests of the README's shell examples, which test
# evaluate's answers with it. lld is the linker of every build (CMakeLists.txt).
# clang-format-14 is the one version whose layout scripts/check-format.sh,
# run by the test command, holds the tree to.
#   scripts/bootstrap.sh          build + test dependencies
#   scripts/bootstrap.sh --fuzz   also clang and its fuzzing runtime (the
#                                 sanitizer build; the test command asks for
#                                 them with the rest, so it installs once)
#   scripts/bootstrap.sh --bench  also valgrind (the benchmarks, never CI)
# As root it runs apt-get itself. Otherwise it runs apt-get through sudo,
# when sudo can run here: without a password, or with a terminal to ask for
# one. Where it cannot, it names the one command to run as root and stops,
# before saying that it installs anything.
set -euo pipefail

packages=(
  g++ lld cmake ninja-build pkg-config git
  libgtest-dev libbenchmark-dev
  libre2-dev libyaml-dev libgmp-dev libssl-dev libcurl4-openssl-dev
  libutf8proc-dev
  jq clang-format-14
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

# Stops with the command a root shell runs instead, and why this one cannot.
refuse() {
  echo "bootstrap: these packages are missing: ${missing[*]}" >&2
  echo "bootstrap: installing them needs root, and $1." >&2
  echo "bootstrap: run this as root, then run the script again:" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
}

if [[ "$(id -u)" -eq 0 ]]; then
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
  exit 0
fi

if ! command -v sudo >/dev/null 2>&1; then
  refuse "there is no sudo here"
fi
if ! sudo -n true 2>/dev/null; then
  # sudo asks for the password on the terminal, not on standard input.
  if ! { : </dev/tty; } 2>/dev/null; then
    refuse "sudo needs a password, but there is no terminal to ask for it"
  fi
  if ! sudo -v -p "bootstrap: installing ${missing[*]} needs root; [sudo] password for %p: "; then
    refuse "sudo did not let you in"
  fi
fi
echo "bootstrap: installing ${missing[*]} (through sudo)"
sudo apt-get update -qq </dev/null
sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
