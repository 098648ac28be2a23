#!/usr/bin/env bash
# Runs the examples of README.md against the built program, so that the page
# a new user starts from cannot drift from the binary.
#
#   run.sh <build dir> <source dir> session <name>   one shell session
#   run.sh <build dir> <source dir> verdicts         its jq -e tests fail closed
#   run.sh <build dir> <source dir> files            the copies of example files
#
# In README.md a session is every ```console block between a line
#   <!-- readme-test: <name> [needs=<cmd>,...] [after=<session>,...] -->
# and the next "<!-- readme-test" line (the end marker is
# "<!-- readme-test-end -->"). A line beginning "$ " is a command (a line
# ending in a backslash continues it); the lines after it, up to the next
# command or the end of the block, are what it prints, standard error and
# standard output together. A line "..." stands for any number of lines, and
# "..." inside a line for any text. Commands run one after another in one
# bash shell, with standard input empty, so a `cd` carries over.
#
# The session runs as a new user would: HOME is a fresh directory whose
# path is shown as /home/you, the program is installed there with
# `cmake --install <build dir> --prefix ~/.local` and found on PATH, and the
# shell starts in ~/quor, a copy of the clone's examples/ folder. Every
# session before it in the reader's order runs first in the same shell,
# without its output compared, so that a session is tested where the ones
# before it left the reader. The reader's order is the page's, except for a
# session shown before the one it builds on (a teaser of what a later
# section makes): it names that session in after= and comes right after it.
# A command in needs= that is missing skips the session (77); a session
# before it whose tool is missing still runs, and only its commands that
# need the tool fail, so that the others (a cd) take effect.
#
# The verdicts check runs every command of a session that tests with
# `jq -e` where quor wrote nothing: in an empty folder outside any project,
# each file the command names (a word ending in .json) empty. It must exit
# non-zero. The page shows such a test's status with a trailing
# `; echo "<label>: $?"`, which is left out there.
#
# A fenced block right after a line "<!-- readme-file: <path> -->" must be
# the file <path> of the source tree, byte for byte (the files check).
set -u

build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
mode=$3
readme=$src/README.md

# The lines of one session's console blocks, or of every session when
# prerequisite runs need them: "#session <name> <attributes>" headers, then
# the block lines.
sessions() {
  awk '
    /^<!-- readme-test-end -->/ { name = ""; next }
    /^<!-- readme-test: / {
      line = $0; sub(/^<!-- readme-test: /, "", line); sub(/ *-->$/, "", line)
      name = line; print "#session " line; next
    }
    name != "" && /^```console$/ { inblock = 1; print "#block"; next }
    inblock && /^```$/ { inblock = 0; next }
    inblock { print }
  ' "$readme"
}

attr() {  # attr <header> <key>: the value of key=... in a session header
  local word
  for word in $1; do
    [[ $word == "$2="* ]] && printf '%s' "${word#*=}" | tr ',' ' '
  done
}

# The header and the lines of one session.
session_text() {
  local name=$1 on=0 line
  while IFS= read -r line; do
    if [[ $line == "#session "* ]]; then
      local head=${line#"#session "}
      if [[ ${head%% *} == "$name" ]]; then on=1; printf '%s\n' "$line"; else on=0; fi
      continue
    fi
    ((on)) && printf '%s\n' "$line"
  done < <(sessions)
}

files_check() {
  local failed=0 path="" inblock=0 line n=0
  local got
  got=$(mktemp)
  while IFS= read -r line || [[ -n $line ]]; do
    if ((inblock)); then
      if [[ $line == '```' ]]; then
        inblock=0
        n=$((n + 1))
        if ! cmp -s "$got" "$src/$path"; then
          echo "README.md: the copy of $path differs from the file (--- file, +++ README):"
          diff -u "$src/$path" "$got" | tail -n +3
          failed=1
        fi
        path=""
      else
        printf '%s\n' "$line" >>"$got"
      fi
      continue
    fi
    if [[ $line =~ ^'<!-- readme-file: '(.*)' -->'$ ]]; then
      path=${BASH_REMATCH[1]}
      if [[ ! -f $src/$path ]]; then
        echo "README.md: names $path, which is not a file of the source tree"
        failed=1
        path=""
      fi
      continue
    fi
    if [[ -n $path && $line == '```'* ]]; then
      inblock=1
      : >"$got"
    fi
  done <"$readme"
  rm -f "$got"
  if ((n == 0)); then
    echo "README.md: no readme-file copies found"
    failed=1
  fi
  return $failed
}

# Whole-line match of an expected line against an actual one: equal, or
# equal with each "..." standing for any text.
line_matches() {
  local want=$1 got=$2
  [[ $want == "$got" ]] && return 0
  [[ $want == *...* ]] || return 1
  local pat="" rest=$want piece
  while [[ $rest == *...* ]]; do
    piece=${rest%%...*}
    rest=${rest#*...}
    pat+=$(printf '%s' "$piece" | sed 's/[][\\*?]/\\&/g')'*'
  done
  pat+=$(printf '%s' "$rest" | sed 's/[][\\*?]/\\&/g')
  # shellcheck disable=SC2053
  [[ $got == $pat ]]
}

# Expected lines (file 1) against actual lines (file 2), "..." lines
# matching any run of lines up to the next expected line.
output_matches() {
  local -a want got
  mapfile -t want <"$1"
  mapfile -t got <"$2"
  local i=0 j=0 nw=${#want[@]} ng=${#got[@]}
  while ((i < nw)); do
    if [[ ${want[$i]} == "..." ]]; then
      if ((i == nw - 1)); then return 0; fi
      local next=${want[$((i + 1))]}
      while ((j < ng)) && ! line_matches "$next" "${got[$j]}"; do j=$((j + 1)); done
      ((j < ng)) || return 1
      i=$((i + 1))
      continue
    fi
    ((j < ng)) && line_matches "${want[$i]}" "${got[$j]}" || return 1
    i=$((i + 1))
    j=$((j + 1))
  done
  ((j == ng))
}

# Splits a session's lines into commands (cmd.N) and what each prints
# (want.N) in the directory given; prints the number of commands.
split_session() {
  local dir=$1 n=0 cont=0 line
  while IFS= read -r line; do
    case $line in
      "#session "*) continue ;;
      "#block") cont=0; continue ;;
    esac
    if ((cont)); then
      printf '%s\n' "$line" >>"$dir/cmd.$n"
      [[ $line == *\\ ]] || cont=0
      continue
    fi
    if [[ $line == '$ '* ]]; then
      n=$((n + 1))
      printf '%s\n' "${line#\$ }" >"$dir/cmd.$n"
      : >"$dir/want.$n"
      [[ $line == *\\ ]] && cont=1
      continue
    fi
    ((n > 0)) && printf '%s\n' "$line" >>"$dir/want.$n"
  done
  echo $n
}

# The names of the sessions in the reader's order (see above), into the
# array `order`; fails with a message for an after= that names no session
# below it.
reader_order() {
  local -a names=() heads=()
  local line
  while IFS= read -r line; do
    heads+=("$line")
    names+=("${line%% *}")
  done < <(sessions | sed -n 's/^#session //p')
  local -A index=()
  local i
  for i in "${!names[@]}"; do index[${names[$i]}]=$i; done
  # Sort keys: a session's own place, or for one with after= the place of
  # the last session it names, then its own place among those that follow.
  local keys="" at pre p
  for i in "${!names[@]}"; do
    at=$i
    for pre in $(attr "${heads[$i]}" after); do
      if [[ -z ${index[$pre]+set} ]]; then
        echo "README.md: no session $pre (after= of ${names[$i]})"
        return 1
      fi
      p=${index[$pre]}
      if ((p < i)); then
        echo "README.md: after= of ${names[$i]} names $pre, which is above it (every session above runs first)"
        return 1
      fi
      ((p > at)) && at=$p
    done
    keys+="$at $((at == i ? 0 : i + 1)) ${names[$i]}"$'\n'
  done
  mapfile -t order < <(printf '%s' "$keys" | sort -n -k1,1 -k2,2 | awk '{print $3}')
}

# A fresh home as a new user has it, the program installed and on PATH:
# sets base and home, and removes base when the script ends.
make_home() {
  base=$(cd "$(mktemp -d "${TMPDIR:-/tmp}/quor-readme.XXXXXX")" && pwd -P) || return 1
  trap 'rm -rf "$base"' EXIT
  home=$base/home/you
  mkdir -p "$home/quor"
  cp -R "$src/examples" "$home/quor/examples"
  if ! cmake --install "$build" --prefix "$home/.local" >"$base/install.log" 2>&1; then
    echo "cmake --install failed:"
    cat "$base/install.log"
    return 1
  fi
  export HOME=$home
  export PATH=$home/.local/bin:$PATH
  unset QUOR_PROGRAM_NAME QUOR_CONFIG QUOR_RULES_DIR QUOR_OUT_DIR NO_COLOR CODEX_HOME
  export QUOR_NO_NETWORK=1
}

run_session() {
  local name=$1 text
  text=$(session_text "$name")
  if [[ -z $text ]]; then
    echo "README.md: no session $name"
    return 1
  fi
  local head=${text%%$'\n'*}
  head=${head#"#session "}
  local cmd
  for cmd in $(attr "$head" needs); do
    if ! command -v "$cmd" >/dev/null 2>&1; then
      echo "skipped: $cmd is not installed (the README's $name example needs it)"
      return 77
    fi
  done
  local -a order
  reader_order || return 1
  make_home || return 1

  # One script: the commands of the sessions before this one, then this
  # session's, each of the latter behind a marker line that splits the
  # output.
  local work=$base/work
  mkdir -p "$work/pre" "$work/this"
  local script=$work/script.sh
  printf 'cd %q\n' "$home/quor" >"$script"
  local pre k n
  for pre in "${order[@]}"; do
    [[ $pre == "$name" ]] && break
    rm -f "$work/pre/"*
    n=$(session_text "$pre" | split_session "$work/pre")
    printf 'echo %q >&2\n' "== session $pre" >>"$script"
    for ((k = 1; k <= n; k++)); do
      cat "$work/pre/cmd.$k" >>"$script"
    done
  done
  printf 'exec 2>&1\n' >>"$script"
  n=$(printf '%s\n' "$text" | split_session "$work/this")
  if ((n == 0)); then
    echo "README.md: session $name has no commands"
    return 1
  fi
  for ((k = 1; k <= n; k++)); do
    printf "printf '\\\\036%d\\\\n'\n" "$k" >>"$script"
    cat "$work/this/cmd.$k" >>"$script"
  done

  # The output of the sessions before is dropped; everything after the
  # first marker is this session's.
  timeout 120 bash "$script" </dev/null >"$work/out" 2>"$work/pre-err"
  sed -e "s|$base||g" "$work/out" >"$work/out.shown"

  local failed=0
  for ((k = 1; k <= n; k++)); do
    awk -v k="$k" '
      /^\036[0-9]+$/ { on = (substr($0, 2) == k); next }
      on { print }
    ' "$work/out.shown" >"$work/got.$k"
    if ! output_matches "$work/this/want.$k" "$work/got.$k"; then
      echo "README.md, session $name: \$ $(head -n 1 "$work/this/cmd.$k")"
      echo "  what it shows (---) and what it printed (+++):"
      diff -u "$work/this/want.$k" "$work/got.$k" | tail -n +3 | sed 's/^/  /'
      failed=1
    fi
  done
  if ((failed)) && [[ -s $work/pre-err ]]; then
    echo "standard error of the sessions before $name:"
    sed -e "s|$base||g" "$work/pre-err"
  fi
  return $failed
}

verdicts_check() {
  if ! command -v jq >/dev/null 2>&1; then
    echo "skipped: jq is not installed (the README's verdict tests use it)"
    return 77
  fi
  make_home || return 1
  local work=$base/work
  mkdir -p "$work/cmds"
  # A jq with -e (or --exit-status) among its options, before any pipe.
  local verdict='(^|[^[:alnum:]_-])jq +([^|;]* )?-([[:alpha:]]*e|-exit-status)'
  local shown='^(.*); echo "[^"]*: \$\?"$'
  local n k tests=0 failed=0 cmd word status
  local -a words
  n=$(sessions | split_session "$work/cmds")
  for ((k = 1; k <= n; k++)); do
    cmd=$(cat "$work/cmds/cmd.$k")
    [[ $cmd =~ $verdict ]] || continue
    tests=$((tests + 1))
    [[ $cmd =~ $shown ]] && cmd=${BASH_REMATCH[1]}
    rm -rf "$work/empty"
    mkdir "$work/empty"
    read -ra words <<<"${cmd//$'\n'/ }"
    for word in "${words[@]}"; do
      word=${word//[\'\"]/}
      [[ $word == [[:alnum:]_]*.json && $word != *..* ]] || continue
      mkdir -p "$(dirname "$work/empty/$word")" && : >"$work/empty/$word"
    done
    (cd "$work/empty" && timeout 120 bash -c "$cmd" </dev/null >"$work/out" 2>&1)
    status=$?
    if ((status == 0)); then
      echo "README.md: \$ $cmd"
      echo "  passes (status 0) where quor wrote nothing (an empty folder outside a project, each .json file it names empty):"
      sed 's/^/  /' "$work/out"
      failed=1
    fi
  done
  if ((tests == 0)); then
    echo "README.md: no jq -e tests found"
    failed=1
  fi
  return $failed
}

case $mode in
  files) files_check ;;
  session) run_session "$4" ;;
  verdicts) verdicts_check ;;
  *)
    echo "usage: run.sh <build dir> <source dir> session <name> | verdicts | files" >&2
    exit 2
    ;;
esac
