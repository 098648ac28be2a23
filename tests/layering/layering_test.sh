#!/usr/bin/env bash
# The layering check on a small tree that breaks the ladder in every way it
# knows, next to includes it allows: the exact report and status 1; then the
# same tree without the faults: status 0.
#   layering_test.sh <check-layering.sh>
set -u
check=$1
base=$(mktemp -d "${TMPDIR:-/tmp}/quor-layering.XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT
src="$base/src"

put() {  # put <file> <line>...: a file of the tree with these lines
  local file=$src/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

put quorvane/base/text.h '#pragma once' '#include <string>'
put quorvane/schema/schema.cc '#include "quorvane/base/text.h"' '#include "embedded/schemaJson.h"' \
  '#include "host/yaml/yaml.h"'
put host/fsutil/files.cc '#include "host/fsutil/files.h"' '#include "quorvane/base/text.h"' \
  '  #  include <cli/app/args.h>'
put derive/derive.cc '#include "derive/derive.h"' '#include "host/fsutil/files.h"' '#include <re2/re2.h>' \
  '#include "analyze/analyze.h"' '#include "local.h"' '#include "../mcp/server.h"'
put mcp/server.cc '#include "mcp/server.h"' '// #include "cli/app/args.h"' '#include "cli/app/args.h"'
put cli/app/main.cc '#include "cli/app/args.h"' '#include "derive/derive.h"' '#include "mcp/server.h"' \
  '#include "host/fsutil/files.h"' '#include "quorvane/base/text.h"'
put tools/gen.cc '#include "quorvane/base/text.h"'

want_out="src/derive/derive.cc:4: derive includes analyze/analyze.h: a feature includes no other feature
src/derive/derive.cc:6: includes ../mcp/server.h: write includes by their path below src/
src/host/fsutil/files.cc:3: host includes cli/app/args.h: cli is a floor above host
src/mcp/server.cc:3: mcp includes cli/app/args.h: cli is a floor above mcp
src/quorvane/schema/schema.cc:3: quorvane includes host/yaml/yaml.h: host is a floor above quorvane
src/tools/gen.cc: the folder tools/ is on no floor of the ladder (scripts/check-layering.sh)"
want_err="check-layering: 6 include(s) or file(s) break the ladder"

failed=0
out=$(bash "$check" "$src" 2>"$base/err" </dev/null)
status=$?
if [[ $status != 1 ]]; then
  echo "broken tree: status: want 1, got $status"
  failed=1
fi
if [[ $out != "$want_out" ]]; then
  echo "broken tree: the report differs:"
  diff <(echo "$want_out") <(echo "$out")
  failed=1
fi
if [[ $(cat "$base/err") != "$want_err" ]]; then
  echo "broken tree: standard error: want '$want_err', got '$(cat "$base/err")'"
  failed=1
fi

# The faults taken out, what is left follows the ladder.
rm -r "$src/tools"
put quorvane/schema/schema.cc '#include "quorvane/base/text.h"' '#include "embedded/schemaJson.h"'
put host/fsutil/files.cc '#include "host/fsutil/files.h"' '#include "quorvane/base/text.h"'
put derive/derive.cc '#include "derive/derive.h"' '#include "host/fsutil/files.h"' '#include <re2/re2.h>' \
  '#include "local.h"'
put mcp/server.cc '#include "mcp/server.h"' '// #include "cli/app/args.h"'
want_out="check-layering: 6 files, 11 includes of src/ headers, none runs up a floor or sideways"
out=$(bash "$check" "$src" 2>&1 </dev/null)
status=$?
if [[ $status != 0 || $out != "$want_out" ]]; then
  echo "clean tree: want status 0 and '$want_out', got $status and '$out'"
  failed=1
fi
exit $failed
