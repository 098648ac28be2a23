#!/usr/bin/env bash
# The set-up scripts as a user who is not root meets them, without installing
# anything: scripts/bootstrap.sh and scripts/build.sh run from a copy of the
# scripts folder with a PATH of stand-ins for id, dpkg-query, sudo, apt-get
# and cmake (each writes what it was asked to a log) and the few real tools
# the scripts use. Each case runs in a session of its own, so it has no
# terminal unless it asks for one (through script(1)).
#
#   setup.sh <source dir>
set -u
src=$(cd "$1" && pwd)
setsid=$(command -v setsid) && script=$(command -v script) ||
  { echo "skipped: setsid and script (util-linux) are not both installed"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quor-setup.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$src/scripts/bootstrap.sh" "$src/scripts/build.sh" "$work/tree/scripts/"
for tool in bash grep find stat dirname nproc; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done

# The stand-ins, steered by FAKE_UID and FAKE_USER (who runs), FAKE_MISSING
# (the packages that are not installed) and FAKE_SUDO: nopass (sudo runs
# without a password), password (it asks and is given one) or refuse (it
# asks and is refused).
cat >"$work/bin/id" <<'STUB'
#!/bin/bash
case "$*" in -u) echo "$FAKE_UID" ;; -un) echo "$FAKE_USER" ;; *) exit 1 ;; esac
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
for p in $FAKE_MISSING; do
  if [[ $p == "${!#}" ]]; then echo "dpkg-query: no packages found matching $p" >&2; exit 1; fi
done
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >>"$FAKE_LOG"
STUB
cat >"$work/bin/cmake" <<'STUB'
#!/bin/bash
echo "cmake $*" >>"$FAKE_LOG"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/bash
if [[ $1 == -n ]]; then [[ $FAKE_SUDO == nopass ]]; exit; fi
if [[ $1 == -v ]]; then
  echo "sudo -v" >>"$FAKE_LOG"
  printf '%s(typed)\n' "${3//%p/$FAKE_USER}" >/dev/tty
  [[ $FAKE_SUDO == password ]] && exit 0
  echo "sudo: 3 incorrect password attempts" >&2
  exit 1
fi
echo "sudo $*" >>"$FAKE_LOG"
exec "$@"
STUB
chmod +x "$work/bin/"*
# The same tools without sudo.
mkdir "$work/nosudo"
for f in "$work/bin/"*; do [[ ${f##*/} == sudo ]] || ln -s "$f" "$work/nosudo/${f##*/}"; done

# Missing: one library and clang; node and npm are not on PATH, so their
# packages are wanted too (and not installed).
missing="libyaml-dev nodejs npm"
clang="clang-14 libclang-rt-14-dev"
root_command="  apt-get update && apt-get install -y --no-install-recommends"
installs() {  # the two apt-get calls for the packages given, through sudo when $1 is sudo
  local via=$1
  shift
  [[ $via == sudo ]] && echo "sudo apt-get update -qq"
  echo "apt-get update -qq"
  [[ $via == sudo ]] && echo "sudo apt-get install -y -qq --no-install-recommends $*"
  echo "apt-get install -y -qq --no-install-recommends $*"
}

failed=0
# run <case> <status> <printed> <calls> <PATH dir> <terminal: yes|no> <command>...
run() {
  local name=$1 want_status=$2 want_out=$3 want_calls=$4 path=$5 tty=$6
  shift 6
  local log=$work/calls status out calls
  : >"$log"
  if [[ $tty == yes ]]; then
    (cd "$work/tree" && PATH=$path FAKE_LOG=$log "$setsid" -w "$script" -qec "$(printf '%q ' "$@")" /dev/null) \
      </dev/null >"$work/out" 2>&1
  else
    (cd "$work/tree" && PATH=$path FAKE_LOG=$log "$setsid" -w "$@") </dev/null >"$work/out" 2>&1
  fi
  status=$?
  out=$(tr -d '\r' <"$work/out")
  calls=$(cat "$log")
  # script(1) passes on the status of the command.
  if [[ $out != "$want_out" ]]; then
    echo "$name: what it printed (+++) is not what it should (---):"
    diff -u <(printf '%s\n' "$want_out") <(printf '%s\n' "$out") | tail -n +3
    failed=1
  fi
  if [[ $calls != "$want_calls" ]]; then
    echo "$name: what it ran (+++) is not what it should (---):"
    diff -u <(printf '%s\n' "$want_calls") <(printf '%s\n' "$calls") | tail -n +3
    failed=1
  fi
  if [[ $status != "$want_status" ]]; then
    echo "$name: exit status $status, expected $want_status"
    failed=1
  fi
}

refusal() {  # what bootstrap prints when it cannot install: $1 why, $2 the packages
  printf '%s\n' "bootstrap: these packages are missing: $2" \
    "bootstrap: installing them needs root, and $1." \
    "bootstrap: run this as root, then run the script again:" \
    "$root_command $2"
}

export FAKE_USER=you FAKE_MISSING="$missing $clang" FAKE_SUDO=nopass
bootstrap=(bash scripts/bootstrap.sh)

# Root (CI): apt-get itself, as before.
FAKE_UID=0 run "root" 0 "bootstrap: installing $missing" "$(installs root $missing)" \
  "$work/bin" no "${bootstrap[@]}"
# Nothing missing: silent, nothing run, whoever runs it.
FAKE_UID=1000 FAKE_MISSING="" FAKE_SUDO=refuse run "nothing missing" 0 "" "" "$work/nosudo" no "${bootstrap[@]}"
# Not root, sudo without a password: through sudo, and all of --fuzz in one go.
FAKE_UID=1000 run "sudo without a password" 0 "bootstrap: installing $missing $clang (through sudo)" \
  "$(installs sudo $missing $clang)" "$work/bin" no "${bootstrap[@]}" --fuzz
# Not root, sudo asks for the password at the terminal; its prompt says why.
FAKE_UID=1000 FAKE_SUDO=password run "sudo with a password" 0 \
  "bootstrap: installing $missing needs root; [sudo] password for you: (typed)
bootstrap: installing $missing (through sudo)" "sudo -v
$(installs sudo $missing)" "$work/bin" yes "${bootstrap[@]}"
# The refusals: the one command to run as root, and no word of installing.
FAKE_UID=1000 FAKE_SUDO=refuse run "sudo refuses" 1 \
  "bootstrap: installing $missing needs root; [sudo] password for you: (typed)
sudo: 3 incorrect password attempts
$(refusal "sudo did not let you in" "$missing")" "sudo -v" "$work/bin" yes "${bootstrap[@]}"
FAKE_UID=1000 FAKE_SUDO=password run "sudo without a terminal" 1 \
  "$(refusal "sudo needs a password, but there is no terminal to ask for it" "$missing")" "" \
  "$work/bin" no "${bootstrap[@]}"
FAKE_UID=1000 run "no sudo" 1 "$(refusal "there is no sudo here" "$missing $clang")" "" \
  "$work/nosudo" no "${bootstrap[@]}" --fuzz

# build.sh: a build/ with files of another user (as an earlier run with sudo
# leaves it) is refused before anything runs; the user's own goes on.
mkdir -p "$work/tree/build/src"
touch "$work/tree/build/src/x.o"
owner=$(stat -c %U "$work/tree/build/src/x.o")
me=$(id -u)
FAKE_MISSING="" FAKE_UID=$((me + 1)) run "build/ of another user" 1 \
  "build.sh: build/ holds files that belong to $owner (build, for one): a build as you cannot write there.
build.sh: give the folder back to yourself, or remove it, then build again:
  sudo chown -R you: build
  (or: sudo rm -rf build)" "" "$work/bin" no bash scripts/build.sh --program
FAKE_MISSING="" FAKE_UID=$me run "build/ of the user" 0 \
  "build.sh: configuring build/
build.sh: building the program (the first build takes a few minutes)
build.sh: built build/src/cli/quor" \
  "cmake -S . -B build -G Ninja -DQUOR_WERROR=ON -DQUOR_BENCH=ON
cmake --build build -j $(nproc) --target quor" "$work/bin" no bash scripts/build.sh --program

((failed)) || echo "set-up scripts: every case as expected"
exit $failed
