#!/usr/bin/env bash
# Runs one black-box case against the built binary:  run.sh <quor> <case file>
#
# A case file is a header of "key: value" lines, then sections that each start
# with a line beginning "--- ". Lines before the first key that begin with "#"
# are comments.
#
#   args: <shell words>      the command line after the program (eval'd as a bash word list)
#   env: NAME=value          an environment variable for the run (repeatable)
#   status: <n>              the expected exit status (default 0)
#   run: <path>              the program to run instead of <quor>, relative to the case directory
#   cwd: <dir>               where to run, relative to the case directory (default: it)
#   stdout-to: <file>        send standard output there (/dev/full, or "closed"); it is not compared
#   needs: <shell words>     a command that must succeed for the case to run (a tool it uses,
#                            such as strace or prlimit); when it fails, the case is skipped
#                            with the reason (exit status 77, which CTest reports as skipped)
#
#   --- file <path>          a file of the case directory, with the lines that follow
#   --- dir <path>           an empty directory
#   --- link <path> -> <target>   a symbolic link
#   --- fifo <path>          a named pipe (FIFO) that no one writes to
#   --- stdin                what the program reads
#   --- stdout               what it must write on standard output (absent: nothing)
#   --- stderr               what it must write on standard error (absent: nothing)
#   --- expect-file <path>   what the file <path> of the case directory must hold after
#                            the run (repeatable; a missing file fails the case)
#   --- no-file <path>       the path must not exist after the runs, not even as a link
#                            (repeatable)
#   --- then <shell words>   one more run of the program after the runs before it, in the
#                            same directory and environment, with no standard input
#                            (repeatable). Its output is appended to theirs; every run but
#                            the last must end with status 0, the last with `status:`.
#
# Every case runs in a fresh temporary directory, with the QUOR_* variables,
# CODEX_HOME and NO_COLOR removed from the environment and HOME set to that
# directory. In every text "{tmp}" stands for that directory, "{quor}" for the
# binary, "{quor-exe}" for the binary's path with its links resolved (as the
# running program sees itself) and "{platform}" for the host's "<os>/<arch>"
# in the program's names (linux/amd64, linux/arm64). In
# stdout and stderr, a line "@include <name>" stands for the lines of the file
# <name> next to the case file (or in the cases folder); so does it in expect-file
# sections, and in file sections, where the lines are copied as they are (no
# "{tmp}" replacement), so that cases can share fixture files.
set -u

quor=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
case_file=$2
cases_root=$(cd "$(dirname "$0")/cases" && pwd)
case_dir=$(cd "$(dirname "$case_file")" && pwd)

base=$(mktemp -d "${TMPDIR:-/tmp}/quor-cli-case.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT
root="$base/root"
work="$base/work"
mkdir -p "$root" "$work"
: >"$work/stdin" >"$work/stdout" >"$work/stderr"

args_line=""
envs=()
want_status=0
run_path=""
cwd=""
stdout_to=""
needs=()
section=""
target=""
expect_paths=()
then_lines=()
absent_paths=()
quor_exe=$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")
arch=$(uname -m)
case $arch in
  x86_64) arch=amd64 ;;
  aarch64) arch=arm64 ;;
esac
platform="$(uname -s | tr '[:upper:]' '[:lower:]')/$arch"

# substv <text>: the text with the replacements above, in $sv. Sections
# are copied line by line through it, with no subshell per line (a case's
# outputs have hundreds of lines, and forks are most of a case's time).
substv() {
  sv=$1
  sv=${sv//\{tmp\}/$root}
  sv=${sv//\{quor\}/$quor}
  sv=${sv//\{quor-exe\}/$quor_exe}
  sv=${sv//\{platform\}/$platform}
}
subst() {
  substv "$1"
  printf '%s' "$sv"
}

include() {
  local name=$1 raw=${2:-} f
  for f in "$case_dir/$name" "$cases_root/$name"; do
    if [[ -f $f ]]; then
      while IFS= read -r l || [[ -n $l ]]; do
        if [[ -n $raw ]]; then
          printf '%s\n' "$l"
        else
          substv "$l"
          printf '%s\n' "$sv"
        fi
      done <"$f"
      return
    fi
  done
  echo "run.sh: no include file $name" >&2
  exit 2
}

while IFS= read -r line || [[ -n $line ]]; do
  if [[ $line == "--- "* ]]; then
    head=${line#--- }
    kind=${head%% *}
    arg=${head#"$kind"}
    arg=${arg# }
    case $kind in
      file)
        section=file
        target="$root/$arg"
        mkdir -p "$(dirname "$target")"
        : >"$target"
        ;;
      dir)
        section=none
        mkdir -p "$root/$arg"
        ;;
      link)
        section=none
        path=${arg%% -> *}
        dest=$(subst "${arg#* -> }")
        mkdir -p "$(dirname "$root/$path")"
        ln -s "$dest" "$root/$path"
        ;;
      fifo)
        section=none
        mkdir -p "$(dirname "$root/$arg")"
        mkfifo "$root/$arg"
        ;;
      stdin | stdout | stderr)
        section=$kind
        target="$work/$kind"
        ;;
      no-file)
        section=none
        absent_paths+=("$arg")
        ;;
      then)
        section=none
        then_lines+=("$(subst "$arg")")
        ;;
      expect-file)
        section=stdout
        target="$work/expect-file.${#expect_paths[@]}"
        expect_paths+=("$arg")
        : >"$target"
        ;;
      *)
        echo "run.sh: $case_file: unknown section: $line" >&2
        exit 2
        ;;
    esac
    continue
  fi
  case $section in
    "")
      [[ -z $line || $line == "#"* ]] && continue
      key=${line%%:*}
      value=${line#*:}
      value=${value# }
      case $key in
        args) args_line=$(subst "$value") ;;
        env) envs+=("$(subst "$value")") ;;
        status) want_status=$value ;;
        run) run_path=$value ;;
        cwd) cwd=$value ;;
        stdout-to) stdout_to=$value ;;
        needs) needs+=("$value") ;;
        *)
          echo "run.sh: $case_file: unknown key: $key" >&2
          exit 2
          ;;
      esac
      ;;
    file)
      if [[ $line == "@include "* ]]; then
        include "${line#@include }" raw >>"$target"
      else
        printf '%s\n' "$line" >>"$target"
      fi
      ;;
    stdin)
      substv "$line"
      printf '%s\n' "$sv" >>"$target"
      ;;
    stdout | stderr)
      if [[ $line == "@include "* ]]; then
        include "${line#@include }" >>"$target"
      else
        substv "$line"
        printf '%s\n' "$sv" >>"$target"
      fi
      ;;
    none) ;;
  esac
done <"$case_file"

for need in ${needs[@]+"${needs[@]}"}; do
  if ! (eval "$need") >/dev/null 2>&1; then
    echo "skipped: this case needs \`$need\` to work here"
    exit 77
  fi
done

eval "args=($args_line)"
prog=$quor
[[ -n $run_path ]] && prog="$root/$run_path"

cd "$root/$cwd" || exit 2
run() {
  env -u QUOR_PROGRAM_NAME -u QUOR_CONFIG -u QUOR_RULES_DIR -u QUOR_OUT_DIR -u NO_COLOR -u QUOR_NO_NETWORK -u CODEX_HOME \
    HOME="$root" PWD="$PWD" ${envs[@]+"${envs[@]}"} "$prog" "${args[@]}"
}
case $stdout_to in
  "") run <"$work/stdin" >"$work/got-stdout" 2>"$work/got-stderr" ;;
  closed) run <"$work/stdin" >&- 2>"$work/got-stderr" ;;
  *) run <"$work/stdin" >"$stdout_to" 2>"$work/got-stderr" ;;
esac
got_status=$?
early_failed=0
for i in "${!then_lines[@]}"; do
  if [[ $got_status != 0 ]]; then
    echo "run $((i + 1)): status: want 0, got $got_status"
    early_failed=1
  fi
  eval "args=(${then_lines[$i]})"
  case $stdout_to in
    "") run </dev/null >>"$work/got-stdout" 2>>"$work/got-stderr" ;;
    closed) run </dev/null >&- 2>>"$work/got-stderr" ;;
    *) run </dev/null >>"$stdout_to" 2>>"$work/got-stderr" ;;
  esac
  got_status=$?
done

failed=$early_failed
if [[ $got_status != "$want_status" ]]; then
  echo "status: want $want_status, got $got_status"
  failed=1
fi
if [[ -z $stdout_to ]] && ! cmp -s "$work/stdout" "$work/got-stdout"; then
  echo "stdout differs (--- want, +++ got):"
  diff -u "$work/stdout" "$work/got-stdout" | tail -n +3
  failed=1
fi
if ! cmp -s "$work/stderr" "$work/got-stderr"; then
  echo "stderr differs (--- want, +++ got):"
  diff -u "$work/stderr" "$work/got-stderr" | tail -n +3
  failed=1
fi
for i in "${!expect_paths[@]}"; do
  p=${expect_paths[$i]}
  if [[ ! -f "$root/$p" ]]; then
    echo "file $p: missing"
    failed=1
  elif ! cmp -s "$work/expect-file.$i" "$root/$p"; then
    echo "file $p differs (--- want, +++ got):"
    diff -u "$work/expect-file.$i" "$root/$p" | tail -n +3
    failed=1
  fi
done
for p in ${absent_paths[@]+"${absent_paths[@]}"}; do
  if [[ -e "$root/$p" || -L "$root/$p" ]]; then
    echo "file $p: exists, want none"
    failed=1
  fi
done
exit $failed
