#!/usr/bin/env bash
# Runs one black-box case against the built binary:  run.sh <quor> <case file>
# (run.sh --update <journal> <quor> <case file> writes what the program
# prints into the case instead; see "The update mode" at the end, and
# scripts/update-cases.sh, which runs it).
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

update=""
if [[ ${1:-} == --update ]]; then
  update=${2:-/dev/null}
  shift 2
fi
quor=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
case_file=$2
cases_root=$(cd "$(dirname "$0")/cases" && pwd)
case_dir=$(cd "$(dirname "$case_file")" && pwd)
case_path=$case_dir/$(basename "$case_file")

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
# Where the stdout and stderr sections are in the case file: the line numbers
# of the header and of the last line (for the update mode).
declare -A sec_head=() sec_last=()
open_kind=""
lineno=0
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

# include_path <name>: the file that a line "@include <name>" stands for, in $ip.
include_path() {
  local f
  for f in "$case_dir/$1" "$cases_root/$1"; do
    if [[ -f $f ]]; then
      ip=$f
      return
    fi
  done
  echo "run.sh: no include file $1" >&2
  exit 2
}

include() {
  local raw=${2:-} l
  include_path "$1"
  while IFS= read -r l || [[ -n $l ]]; do
    if [[ -n $raw ]]; then
      printf '%s\n' "$l"
    else
      substv "$l"
      printf '%s\n' "$sv"
    fi
  done <"$ip"
}

while IFS= read -r line || [[ -n $line ]]; do
  ((++lineno))
  if [[ $line == "--- "* ]]; then
    head=${line#--- }
    kind=${head%% *}
    arg=${head#"$kind"}
    arg=${arg# }
    if [[ -n $open_kind ]]; then
      sec_last[$open_kind]=$((lineno - 1))
      open_kind=""
    fi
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
        if [[ $kind != stdin ]]; then
          sec_head[$kind]=${sec_head[$kind]:+twice}
          sec_head[$kind]=${sec_head[$kind]:-$lineno}
          open_kind=$kind
        fi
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
[[ -n $open_kind ]] && sec_last[$open_kind]=$lineno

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
if [[ -z $update ]]; then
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
[[ -z $update ]] && exit $failed

# ---- The update mode ----
# With --update, the stdout and stderr sections of the case become what the
# runs printed (all of them, --- then runs included; stdout not with
# stdout-to:), written back into the case file. Every other line of the file
# stays as it is, status: too: a changed status is reported above and left
# to the reader. A printed line that the case expected keeps its text in the
# case, placeholders and "@include" lines included; a new line has the
# values of {tmp}, {quor-exe}, {quor} and {platform} written back as those
# names. A section that becomes empty goes; a new one goes before the stderr
# section (stdout) or at the end. A file that an "@include" names is
# rewritten only when the lines it stands for can be told apart: the
# section's includes all name that one file and stand side by side, the
# lines before and after them are unchanged, no case reads the file as an
# input, and no earlier case of the same run (the journal lists what they
# rewrote) rewrote it. Anything else is refused with its reason, and nothing
# of that section is written. Each change is a line "rewrote <what>"; the
# status is 1 after a refusal or a difference that is not rewritten.

refuse() {
  echo "refused: $1"
  failed=1
}

# revsubst <line>: the line with the values of the placeholders written back
# as their names, in $rv. Fails when that text would not read back as the
# line: the line holds a placeholder's name itself, or the text would begin
# a section or an include.
revsubst() {
  local tmp='{tmp}' q='{quor}' qe='{quor-exe}' pl='{platform}'
  rv=${1//"$root"/"$tmp"}
  if [[ $quor_exe == "$quor" ]]; then
    rv=${rv//"$quor"/"$q"}
  elif ((${#quor_exe} > ${#quor})); then
    rv=${rv//"$quor_exe"/"$qe"}
    rv=${rv//"$quor"/"$q"}
  else
    rv=${rv//"$quor"/"$q"}
    rv=${rv//"$quor_exe"/"$qe"}
  fi
  rv=${rv//"$platform"/"$pl"}
  substv "$rv"
  [[ $sv == "$1" && $rv != "--- "* && $rv != "@include "* ]]
}

# merge <raw lines> <their include files> <old> <new>: the lines of a
# section that reads as the file <new>, given the array of its raw lines,
# the array of the file each "@include" line among them names (empty for
# other lines) and the file <old> they read as now. The lines go to the file
# $work/merged. Status 1 when the lines of an included file did not come
# through whole and in one piece, 2 when a new line cannot be written back
# (its text in $rv).
merge() {
  local -n m_raw=$1 m_inc=$2
  local -a unit=() ops=() kept=() first=() last=() lines=()
  local i j n q u next=0
  for i in "${!m_raw[@]}"; do
    if [[ -n ${m_inc[$i]} ]]; then
      mapfile -t lines <"${m_inc[$i]}"
      for ((n = 0; n < ${#lines[@]}; n++)); do unit+=("$i"); done
    else
      unit+=("$i")
    fi
  done
  mapfile -t lines <"$3"
  if ((${#lines[@]} != ${#unit[@]})); then
    echo "run.sh: $case_file: internal error: $3 has ${#lines[@]} lines, the section ${#unit[@]}" >&2
    exit 2
  fi
  mapfile -t ops < <(diff -a --unchanged-line-format=$'=\n' --old-line-format=$'-\n' \
    --new-line-format=$'+%l\n' "$3" "$4")
  # kept[j]: the place in ops of the operation that kept line j of <old>, or -1.
  j=0
  for q in "${!ops[@]}"; do
    case ${ops[$q]} in
      =) kept[j++]=$q ;;
      -) kept[j++]=-1 ;;
    esac
  done
  for j in "${!unit[@]}"; do
    u=${unit[$j]}
    [[ -z ${first[$u]:-} ]] && first[u]=$j
    last[u]=$j
  done
  for u in "${!first[@]}"; do
    [[ -z ${m_inc[$u]} ]] && continue
    for ((j = first[u]; j <= last[u]; j++)); do
      ((kept[j] >= 0 && kept[j] - kept[first[u]] == j - first[u])) || return 1
    done
  done
  : >"$work/merged"
  j=0
  for q in "${!ops[@]}"; do
    case ${ops[$q]} in
      =)
        u=${unit[$j]}
        # An included file with no lines is kept where it stands.
        for ((i = next; i < u; i++)); do
          [[ -n ${m_inc[$i]} && -z ${first[$i]:-} ]] && printf '%s\n' "${m_raw[$i]}" >>"$work/merged"
        done
        ((j == first[u])) && printf '%s\n' "${m_raw[$u]}" >>"$work/merged"
        next=$((u + 1))
        ((++j))
        ;;
      -) ((++j)) ;;
      *)
        revsubst "${ops[$q]#+}" || return 2
        printf '%s\n' "$rv" >>"$work/merged"
        ;;
    esac
  done
  for ((i = next; i < ${#m_raw[@]}; i++)); do
    [[ -n ${m_inc[$i]} && -z ${first[$i]:-} ]] && printf '%s\n' "${m_raw[$i]}" >>"$work/merged"
  done
  return 0
}

# The case files that name <file> in an "@include" line: as an input (in a
# file section) in $inputs, as expected output in $expects (this case left out).
include_uses() {
  local c k name d
  inputs=()
  expects=()
  while IFS=$'\t' read -r c k name; do
    d=$(dirname "$c")
    if [[ -f $d/$name ]]; then d=$d/$name; else d=$cases_root/$name; fi
    [[ $d -ef $1 ]] || continue
    if [[ $k == file ]]; then
      inputs+=("${c#"$cases_root"/}")
    elif ! [[ $c -ef $case_path || " ${expects[*]} " == *" ${c#"$cases_root"/} "* ]]; then
      expects+=("${c#"$cases_root"/}")
    fi
  done < <(find "$cases_root" -name '*.case' -exec awk '
    FNR == 1 { k = "" }
    /^--- / { k = $2; next }
    /^@include / && k ~ /^(file|stdout|stderr|expect-file)$/ { print FILENAME "\t" k "\t" substr($0, 10) }' {} +)
}

# update_include <kind>: the section's lines are unchanged but for those of
# its included file, which is rewritten to what the program printed there.
# Uses the caller's raw, inc and got.
update_include() {
  local kind=$1 s=-1 e=-1 f="" i c n k np ns nm
  local -a gl=() el=() fraw=() finc=()
  for i in "${!raw[@]}"; do
    [[ -z ${inc[$i]} ]] && continue
    if ((s < 0)); then
      s=$i
      f=${inc[$i]}
    elif ((i != e + 1)) || [[ ${inc[$i]} != "$f" ]]; then
      refuse "$kind: the lines of its included files changed, and the section includes more than one file, or lines between them"
      return
    fi
    e=$i
  done
  np=$s
  ns=$((${#raw[@]} - e - 1))
  n=$((e - s + 1))
  mapfile -t gl <"$got"
  mapfile -t el <"$work/$kind"
  local why="$kind: the lines of ${f#"$cases_root"/} changed, and so did the lines around them"
  if ((${#gl[@]} < np + ns)); then
    refuse "$why"
    return
  fi
  for ((i = 0; i < np; i++)); do
    [[ ${gl[i]} == "${el[i]}" ]] || { refuse "$why"; return; }
  done
  for ((i = 1; i <= ns; i++)); do
    [[ ${gl[${#gl[@]} - i]} == "${el[${#el[@]} - i]}" ]] || { refuse "$why"; return; }
  done
  nm=$((${#gl[@]} - np - ns))
  k=$((nm / n))
  why="$kind: its $n includes of ${f#"$cases_root"/} would now stand for different lines"
  if ((nm % n != 0)); then
    refuse "$why"
    return
  fi
  for ((c = 1; c < n; c++)); do
    for ((i = 0; i < k; i++)); do
      [[ ${gl[np + i]} == "${gl[np + c * k + i]}" ]] || { refuse "$why"; return; }
    done
  done
  include_uses "$f"
  if ((${#inputs[@]})); then
    refuse "$kind: ${f#"$cases_root"/} changed, and it is also an input of ${inputs[*]}: edit the case by hand"
    return
  fi
  if grep -Fxq -- "$f" "$update"; then
    refuse "$kind: ${f#"$cases_root"/} changed again: an earlier case of this run rewrote it to other lines"
    return
  fi
  : >"$work/part"
  ((k > 0)) && printf '%s\n' "${gl[@]:np:k}" >"$work/part"
  mapfile -t fraw <"$f"
  for i in "${!fraw[@]}"; do
    finc[i]=""
    substv "${fraw[$i]}"
    printf '%s\n' "$sv"
  done >"$work/old-include"
  merge fraw finc "$work/old-include" "$work/part"
  if (($? == 2)); then
    refuse "$kind: the line \"$rv\" cannot be written into a case"
    return
  fi
  cat "$work/merged" >"$f"
  printf '%s\n' "$f" >>"$update"
  echo "rewrote ${f#"$cases_root"/}${expects[*]:+ (also the expected output of ${expects[*]})}"
}

# update_section <kind>: what the section should hold into $work/new-<kind>,
# when that differs from what it holds.
update_section() {
  local kind=$1 got=$work/got-$1 head=${sec_head[$1]:-} last=${sec_last[$1]:-} i rc
  local -a raw=() inc=()
  if [[ $head == twice ]]; then
    refuse "$kind: the case has two $kind sections"
    return
  fi
  if [[ -s $got && -n $(tail -c 1 "$got") ]]; then
    refuse "$kind: its last line has no line feed, which a case cannot hold"
    return
  fi
  if ! tr -d '\000' <"$got" | cmp -s - "$got"; then
    refuse "$kind: a NUL byte, which a case cannot hold"
    return
  fi
  [[ -n $head ]] && ((last > head)) && mapfile -t raw < <(sed -n "$((head + 1)),${last}p" "$case_path")
  for i in "${!raw[@]}"; do
    inc[i]=""
    if [[ ${raw[$i]} == "@include "* ]]; then
      include_path "${raw[$i]#@include }"
      inc[i]=$ip
    fi
  done
  merge raw inc "$work/$kind" "$got"
  rc=$?
  if ((rc == 1)); then
    update_include "$kind"
    return
  elif ((rc == 2)); then
    refuse "$kind: the line \"$rv\" cannot be written into a case"
    return
  fi
  ((${#raw[@]})) && printf '%s\n' "${raw[@]}" >"$work/raw"
  ((${#raw[@]})) || : >"$work/raw"
  cmp -s "$work/raw" "$work/merged" || cp "$work/merged" "$work/new-$kind"
}

# The case file again, with the sections in $work/new-<kind> in place of
# those it had: a section that becomes empty goes, a new one goes before the
# stderr section (stdout) or at the end.
write_case() {
  local -a cl=() out=()
  local i kind skip_to=0 tail_nl=1 appended=0 inserted=0
  mapfile -t cl <"$case_path"
  [[ -n $(tail -c 1 "$case_path") ]] && tail_nl=0
  # section_lines <kind> [<header>]: the section's header and lines onto out.
  section_lines() {
    if [[ -s $work/new-$1 ]]; then
      out+=("${2:---- $1}")
      mapfile -t -O "${#out[@]}" out <"$work/new-$1"
    fi
  }
  for ((i = 1; i <= ${#cl[@]}; i++)); do
    ((i <= skip_to)) && continue
    if [[ -e $work/new-stdout && -z ${sec_head[stdout]:-} && ${sec_head[stderr]:-} == "$i" ]]; then
      section_lines stdout
      inserted=1
    fi
    for kind in stdout stderr; do
      if [[ -e $work/new-$kind && ${sec_head[$kind]:-} == "$i" ]]; then
        section_lines "$kind" "${cl[i - 1]}"
        skip_to=${sec_last[$kind]}
        continue 2
      fi
    done
    out+=("${cl[i - 1]}")
  done
  for kind in stdout stderr; do
    if [[ -e $work/new-$kind && -z ${sec_head[$kind]:-} ]] && ! [[ $kind == stdout && $inserted == 1 ]]; then
      section_lines "$kind"
      appended=1
    fi
  done
  if ((tail_nl == 0 && appended == 0 && skip_to < ${#cl[@]})); then
    printf '%s\n' "${out[@]:0:${#out[@]}-1}" >"$work/case"
    printf '%s' "${out[-1]}" >>"$work/case"
  else
    printf '%s\n' "${out[@]}" >"$work/case"
  fi
  cat "$work/case" >"$case_path"
}

for kind in stdout stderr; do
  [[ $kind == stdout && -n $stdout_to ]] && continue
  update_section "$kind"
done
changed=()
for kind in stdout stderr; do
  [[ -e $work/new-$kind ]] && changed+=("$kind")
done
if ((${#changed[@]})); then
  write_case
  for kind in "${changed[@]}"; do echo "rewrote $kind"; done
fi
exit $failed
