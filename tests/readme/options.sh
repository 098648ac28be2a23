#!/usr/bin/env bash
# Every command the documents name in running text (a `quor <command> ...`
# in backquotes, in docs/, CONTRIBUTING.md, README.md and the agent
# templates) is a command of the built program, each --option in it is one
# that `quor help <command>` lists, and an option that takes a value is
# given one, so that a reader who pastes it gets no usage error.
#
#   options.sh <quor binary> <source dir>
#
# An option takes a value when the help shows it followed by a placeholder
# ("--from <path>") or by its choices ("--ci github|none", "--lang ts,python",
# "--scope level:id").
set -u

quor=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
cd "$src" || exit 1
unset QUOR_PROGRAM_NAME NO_COLOR

commands=" $("$quor" help | awk '/^  [a-z]+  /{print $1}' | tr '\n' ' ') "
if [[ $commands != *" check "* ]]; then
  echo "quor help lists no commands"
  exit 1
fi
docs=(README.md CONTRIBUTING.md docs/*.md templates/agents/*.md templates/agents/*.mdc templates/agents/claude-agents/*.md)
failed=0
checked=0
while IFS=: read -r doc span; do
  read -r -a words <<<"${span#quor }"
  cmd=${words[0]:-}
  [[ $cmd == -* || -z $cmd ]] && continue
  if [[ $commands != *" $cmd "* ]]; then
    echo "$doc: \`$span\`: quor has no command $cmd"
    failed=1
    continue
  fi
  help=$("$quor" help "$cmd")
  for ((i = 1; i < ${#words[@]}; i++)); do
    opt=${words[i]%%=*}
    [[ $opt == --* ]] || continue
    checked=$((checked + 1))
    if ! grep -qE -- "$opt([^a-z-]|$)" <<<"$help"; then
      echo "$doc: \`$span\`: quor help $cmd lists no option $opt"
      failed=1
      continue
    fi
    next=${words[i + 1]:-}
    if [[ ${words[i]} != *=* ]] && grep -qE -- "$opt (<|[^ ]*[|,:])" <<<"$help" && [[ -z $next || $next == --* ]]; then
      echo "$doc: \`$span\`: $opt takes a value (quor help $cmd), and none is given"
      failed=1
    fi
  done
done < <(grep -oE '`quor [a-z][^`]*`' "${docs[@]}" | sed -E 's/:`/:/; s/`$//')
if ((checked == 0)); then
  echo "no options found in the documents' commands"
  exit 1
fi
((failed)) || echo "documents: the options of their commands ($checked) are the program's"
exit $failed
