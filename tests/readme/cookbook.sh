#!/usr/bin/env bash
# Runs every recipe of docs/cookbook.md through `quor check`, wrapped in the
# skeleton the cookbook gives before its first recipe, exactly as the
# cookbook tells a reader to, so that a copied recipe loads and passes its
# golden tests without anything the page does not show.
#
#   cookbook.sh <quor binary> <source dir>
#
# Before the first numbered heading, a fenced block right after a line
# "`<file>`:" is a file of the skeleton: the one named *.ruleset.yaml is the
# ruleset, whose last line is "rules: []", the others lie beside it (the
# entities' schema). A recipe is every ```yaml block (indented ones
# included) below one numbered heading ("## 3." or "### 4.1") up to the
# next heading. A recipe's rule lists take the place of the "[]", as they
# stand, and its other blocks follow at the left margin; a member they
# declare (a recipe's own `entities`) replaces the skeleton's. A recipe whose
# first block is a whole ruleset ("quorvane: ...") is checked as it stands,
# each of its blocks a ruleset file beside the skeleton's other files.
set -u

quor=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
src=$(cd "$2" && pwd)
cookbook=$src/docs/cookbook.md

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-cookbook.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
unset QUOR_PROGRAM_NAME QUOR_CONFIG QUOR_RULES_DIR QUOR_OUT_DIR NO_COLOR

# Splits the cookbook into $work/files/<file> (the skeleton's files) and
# $work/recipes/<n>/<m>.yaml with $work/recipes/<n>/heading; each block
# loses the indentation of its opening fence.
mkdir -p "$work/files" "$work/recipes"
awk -v out="$work" '
  function start(path) { file = path; printf "" > file; inblock = 1 }
  inblock && /^ *```$/ { close(file); inblock = 0; next }
  inblock { print substr($0, indent + 1) > file; next }
  skip && /^ *```$/ { skip = 0; next }
  skip { next }
  /^##+ [0-9]/ {
    recipe++; blocks = 0; named = ""
    system("mkdir -p \"" out "/recipes/" recipe "\"")
    print > (out "/recipes/" recipe "/heading"); close(out "/recipes/" recipe "/heading")
    next
  }
  /^`[^`]+`:$/ { named = substr($0, 2, length($0) - 3); next }
  /^ *```/ {
    fence = $0; sub(/```.*$/, "", fence); indent = length(fence)
    if (recipe == 0 && named != "") start(out "/files/" named)
    else if (recipe > 0 && $0 ~ /```yaml$/) { blocks++; start(out "/recipes/" recipe "/" blocks ".yaml") }
    else skip = 1
    named = ""; next
  }
  /[^ ]/ { named = "" }
' "$cookbook"

skeleton=$(cd "$work/files" && ls -1 -- *.ruleset.yaml 2>/dev/null | head -n 1)
if [[ -z $skeleton ]]; then
  echo "docs/cookbook.md: no skeleton (a block after a line \`<name>.ruleset.yaml\`: before the first recipe)"
  exit 1
fi
if [[ $(tail -n 1 "$work/files/$skeleton") != "rules: []" ]]; then
  echo "docs/cookbook.md: the last line of the skeleton $skeleton is not \"rules: []\""
  exit 1
fi

is_rules() { [[ $(head -c 2 "$1") == "- " ]]; }

failed=0
checked=0
for n in $(cd "$work/recipes" && ls -1 | sort -n); do
  dir=$work/recipes/$n
  compgen -G "$dir/*.yaml" >/dev/null || continue
  heading=$(sed 's/^#* //' "$dir/heading")
  run=$dir/run
  mkdir -p "$run"
  cp "$work"/files/* "$run/"
  mapfile -t blocks < <(cd "$dir" && ls -1 -- *.yaml | sort -n)
  if [[ $(head -n 1 "$dir/${blocks[0]}") == quorvane:* ]]; then
    rm "$run/$skeleton"
    for b in "${blocks[@]}"; do cp "$dir/$b" "$run/recipe-${b%.yaml}.ruleset.yaml"; done
  else
    ruleset=$run/$skeleton
    rule_blocks=() other_blocks=()
    for b in "${blocks[@]}"; do
      if is_rules "$dir/$b"; then rule_blocks+=("$dir/$b"); else other_blocks+=("$dir/$b"); fi
    done
    # The skeleton without the members the recipe declares itself, and
    # with its rules in place of the "[]".
    own=$(cat "${other_blocks[@]}" /dev/null | sed -n 's/^\([A-Za-z$][^:]*\):.*/\1/p' | sort -u | tr '\n' ' ')
    awk -v own=" $own" -v rules="${#rule_blocks[@]}" '
      /^[^ #-]/ { key = $0; sub(/:.*/, "", key); drop = index(own, " " key " ") > 0 }
      drop { next }
      rules > 0 && /^rules: \[\]$/ { print "rules:"; next }
      { print }
    ' "$work/files/$skeleton" >"$ruleset"
    cat "${rule_blocks[@]}" "${other_blocks[@]}" /dev/null >>"$ruleset"
  fi
  checked=$((checked + 1))
  if ! out=$(cd "$run" && "$quor" check ./*.ruleset.yaml 2>&1); then
    echo "docs/cookbook.md, recipe $heading: quor check fails:"
    printf '%s\n' "$out" | sed 's/^/  /'
    for f in "$run"/*.ruleset.yaml; do
      echo "  ${f##*/}, as checked:"
      cat -n "$f" | sed 's/^/  /'
    done
    failed=1
  fi
done
if ((checked == 0)); then
  echo "docs/cookbook.md: no recipes found"
  exit 1
fi
((failed)) || echo "docs/cookbook.md: $checked recipes pass quor check in the skeleton"
exit $failed
