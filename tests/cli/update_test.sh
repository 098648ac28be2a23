#!/usr/bin/env bash
# The update mode of the case runner, on a small tree of cases and a stand-in
# program that prints the files it is given: what it writes back (placeholders,
# kept lines, a removed and an added section, an included file) and what it
# leaves (every other line, a case it refuses), byte for byte; then that the
# rewritten cases pass and a second update changes nothing.
#   update_test.sh <run.sh>
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/quor-update-test.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT
cp "$1" "$base/run.sh"
cases=$base/cases
mkdir -p "$cases" "$base/bin"
quor=$base/bin/quor
failed=0

# The stand-in: "print <file>" and "warn <file>" copy the file to standard
# output or standard error, with ROOT for its working directory and SELF for
# its own path ("print -" copies standard input).
cat >"$quor" <<'EOF'
#!/usr/bin/env bash
while (($# >= 2)); do
  case $1 in
    print) sed -e "s|ROOT|$PWD|g" -e "s|SELF|$0|g" "$2" ;;
    warn) sed -e "s|ROOT|$PWD|g" -e "s|SELF|$0|g" "$2" >&2 ;;
  esac
  shift 2
done
EOF
chmod +x "$quor"

put() { # put <file> <line>...: a file of the tree with these lines
  mkdir -p "$(dirname "$cases/$1")"
  printf '%s\n' "${@:2}" >"$cases/$1"
}
want() { # want <file> <line>...: the file holds exactly these lines
  if ! printf '%s\n' "${@:2}" | cmp -s - "$cases/$1"; then
    echo "$1 differs (--- want, +++ got):"
    printf '%s\n' "${@:2}" | diff -u - "$cases/$1" | tail -n +3
    failed=1
  fi
}
update() { # update <case>...: the update mode over the cases, its output in $out
  local c
  out=""
  : >"$base/journal"
  for c in "$@"; do out+=$(bash "$base/run.sh" --update "$base/journal" "$quor" "$cases/$c")$'\n' || true; done
}

# Changed, kept and new lines; a stderr section that becomes empty goes.
a=('# The header, the files and the input stay as they are.' 'args: print out.txt print - warn err.txt'
  '--- file out.txt' 'ROOT/a.yaml: changed' 'kept ROOT' 'SELF built' '--- file err.txt' '--- stdin' 'for {platform}')
put a.case "${a[@]}" '--- stdout' '{tmp}/a.yaml: old' 'kept {tmp}' '--- stderr' 'old warning'
# No stdout section yet: the new one goes before stderr; --- then runs add theirs.
e=('args: print out.txt warn err.txt' '--- file out.txt' 'line' '--- file err.txt' 'warning' '--- then print out.txt')
put e.case "${e[@]}" '--- stderr' 'warning'
# The lines of an included file changed, and only they: the file is rewritten.
put shared.txt 'one' 'two'
b=('args: print out.txt' '--- file out.txt' 'head' 'one' '2 ROOT' 'tail' '--- stdout' 'head' '@include shared.txt')
put b.case "${b[@]}" 'tail'
put c.case 'args: warn err.txt' '--- file err.txt' 'one' '2 ROOT' '--- stderr' '@include shared.txt'
# An included file that is also a case's input is not rewritten.
put fixture.txt 'input'
d=('args: print out.txt' '--- file out.txt' 'other' '--- file in.txt' '@include fixture.txt' '--- stdout')
put d.case "${d[@]}" '@include fixture.txt'

update a.case e.case b.case d.case
want a.case "${a[@]}" '--- stdout' '{tmp}/a.yaml: changed' 'kept {tmp}' '{quor} built' 'for {platform}'
want e.case "${e[@]}" '--- stdout' 'line' 'line' '--- stderr' 'warning'
want b.case "${b[@]}" 'tail'
want shared.txt 'one' '2 {tmp}'
want d.case "${d[@]}" '@include fixture.txt'
want fixture.txt 'input'
want_out="rewrote stdout
rewrote stderr
rewrote stdout
rewrote shared.txt (also the expected output of c.case)
refused: stdout: fixture.txt changed, and it is also an input of d.case: edit the case by hand
"
if [[ $out != "$want_out" ]]; then
  echo "update printed:"
  printf '%s' "$out"
  failed=1
fi

for c in a e b c; do
  if ! bash "$base/run.sh" "$quor" "$cases/$c.case" >"$base/got"; then
    echo "$c.case fails after the update:"
    cat "$base/got"
    failed=1
  fi
done
cp -r "$cases" "$base/before"
update a.case e.case b.case c.case
if [[ -n ${out//$'\n'/} ]] || ! diff -r "$base/before" "$cases" >/dev/null; then
  echo "a second update changed the cases: $out"
  failed=1
fi
exit $failed
