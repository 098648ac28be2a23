#!/usr/bin/env bash
# The files `quor agent install` writes tell an AI agent which tools and
# commands to use. This runs what they name against the built program, in a
# project that `quor init --agent all` made:
#   - every agent server tool they name (a snake_case word in backquotes, or
#     a sub-agent's mcp__quorvane__<tool>) is one that `quor mcp --list-tools`
#     lists;
#   - every command of the Commands table of AGENTS.md runs and exits 0, with
#     its placeholders filled in from that project; a row whose description
#     gives an alternative ("`A` in place of `B`") runs with it too.
#
#   agents.sh <quor binary>
set -u

quor=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/quor-agents.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
unset QUOR_PROGRAM_NAME QUOR_CONFIG QUOR_RULES_DIR QUOR_OUT_DIR NO_COLOR CODEX_HOME
export HOME=$work/home QUOR_NO_NETWORK=1
mkdir -p "$HOME" "$work/bin" "$work/shop"
ln -s "$quor" "$work/bin/quor"
export PATH=$work/bin:$PATH
cd "$work/shop" || exit 1

if ! out=$(quor init --id-prefix acme.shop --ci none --agent all 2>&1); then
  printf 'quor init --agent all fails:\n%s\n' "$out"
  exit 1
fi
failed=0

# The tools.
tools=" $(quor mcp --list-tools | awk '{print $1}' | tr '\n' ' ') "
files=(AGENTS.md CLAUDE.md GEMINI.md .github/copilot-instructions.md .claude/agents/*.md
  .claude/skills/quorvane/SKILL.md .agents/skills/quorvane/SKILL.md .cursor/rules/quorvane.mdc)
named=0
for f in "${files[@]}"; do
  if [[ ! -f $f ]]; then
    echo "$f: not written by quor agent install"
    failed=1
    continue
  fi
  while IFS= read -r tool; do
    named=$((named + 1))
    if [[ $tools != *" $tool "* ]]; then
      echo "$f: names the tool $tool, which quor mcp does not serve"
      failed=1
    fi
  done < <({
    grep -oE 'mcp__quorvane__[a-z_]+' "$f" | sed 's/^mcp__quorvane__//'
    grep -oE '`[a-z]+(_[a-z]+)+`' "$f" | tr -d '`'
  } | LC_ALL=C sort -u)
done

# The commands, with what they stand for in this project: an OpenAPI
# description beside the JSON Schema that init wrote, a request, and the
# proposal that the derive row makes.
mkdir -p api
cat >api/shop.openapi.yaml <<'EOF'
openapi: 3.1.0
info: {title: Shop, version: 1.0.0}
paths: {}
components:
  schemas:
    Order:
      type: object
      required: [quantity]
      properties:
        quantity: {type: integer, minimum: 1}
EOF
echo '{"entity":"Order","operation":"create","data":{"quantity":3}}' >request.json

fill() {
  local c=$1 schema=api/shop.openapi.yaml id=acme.shop.order-generated
  [[ $c == *--pointer* ]] && schema=rules/order.schema.json id=acme.shop.order-json-generated
  c=${c//<bundle>/build/rules/acme.shop.example.bundle.json}
  c=${c//<request.json>/request.json}
  c=${c//\[path\]/}
  c=${c//<schema>/$schema}
  c=${c//<Name>/Order}
  if [[ $c == "quor derive "* ]]; then c=${c//<id>/$id}; fi
  c=${c//<id>/derive-acme-shop-order-generated}
  printf '%s' "$c"
}

run() {
  local out
  if ! out=$(bash -c "$1" 2>&1 </dev/null); then
    printf 'AGENTS.md, Commands: %s fails:\n%s\n' "$1" "$out" | sed '2,$s/^/  /'
    failed=1
  fi
}

ran=0
while IFS= read -r row; do
  cell=${row#| }
  cell=${cell%% | *}
  description=${row#*\` | }
  mapfile -t commands < <(grep -oE '`quor [^`]*`' <<<"$cell" | tr -d '`')
  for c in "${commands[@]}"; do
    run "$(fill "$c")"
    ran=$((ran + 1))
    if [[ $description =~ \`([^\`]+)\`\ in\ place\ of\ \`([^\`]+)\` ]]; then
      run "$(fill "${c/"${BASH_REMATCH[2]}"/"${BASH_REMATCH[1]}"}")"
      ran=$((ran + 1))
    fi
  done
done < <(sed -n '/^## Commands$/,/^<!-- quor:end -->$/p' AGENTS.md | grep '^| `quor ')

if ((ran == 0 || named == 0)); then
  echo "AGENTS.md and the other agent files: no commands or no tools found"
  exit 1
fi
((failed)) || echo "agent files: $named tool names served, $ran commands run"
exit $failed
