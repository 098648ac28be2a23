#!/usr/bin/env bash
# The layering check on a small tree that breaks the ladder in every way it
# knows, next to includes it allows: the exact report and status 1; then the
# same tree without the faults: status 0; then without the engine's package
# list: status 2; and without the list of the features: status 2.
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

put CMakeLists.txt 'add_subdirectory(quorvane)' 'add_subdirectory(host)' 'foreach(pkg derive  # the features' \
  '    mcp analyze)' '  add_subdirectory(${pkg})' 'endforeach()' 'add_subdirectory(cli)'
put quorvane/CMakeLists.txt '# The engine packages, lowest first.' 'foreach(pkg base json  # values' \
  '            schema)' '  add_subdirectory(${pkg})' 'endforeach()'
put quorvane/base/text.h '#pragma once' '#include <string>'
put quorvane/json/parse.cc '#include "quorvane/json/json.h"' '#include "quorvane/base/text.h"' \
  '#include "quorvane/schema/node.h"' '#include "quorvane/values/values.h"'
put quorvane/values/values.h '#pragma once' '#include "quorvane/json/json.h"'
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
src/quorvane/json/parse.cc:3: json includes quorvane/schema/node.h: schema comes after json in the package order of src/quorvane/CMakeLists.txt
src/quorvane/json/parse.cc:4: json includes quorvane/values/values.h: quorvane/values/ is no package of the list in src/quorvane/CMakeLists.txt
src/quorvane/schema/schema.cc:3: quorvane includes host/yaml/yaml.h: host is a floor above quorvane
src/quorvane/values/values.h: quorvane/values/ is no package of the list in src/quorvane/CMakeLists.txt
src/tools/gen.cc: the folder tools/ is on no floor of the ladder (scripts/check-layering.sh)"
want_err="check-layering: 9 include(s) or file(s) break the ladder"

failed=0
expect() {  # expect <case> <status> <output>: the check on the tree now, both streams together
  local out status
  out=$(bash "$check" "$src" 2>&1 </dev/null)
  status=$?
  if [[ $status != "$2" || $out != "$3" ]]; then
    echo "$1: want status $2 and '$3', got $status and '$out'"
    failed=1
  fi
}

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
rm -r "$src/tools" "$src/quorvane/values"
put quorvane/json/parse.cc '#include "quorvane/json/json.h"' '#include "quorvane/base/text.h"'
put quorvane/schema/schema.cc '#include "quorvane/base/text.h"' '#include "embedded/schemaJson.h"'
put host/fsutil/files.cc '#include "host/fsutil/files.h"' '#include "quorvane/base/text.h"'
put derive/derive.cc '#include "derive/derive.h"' '#include "host/fsutil/files.h"' '#include <re2/re2.h>' \
  '#include "local.h"'
put mcp/server.cc '#include "mcp/server.h"' '// #include "cli/app/args.h"'
expect "clean tree" 0 \
  "check-layering: 7 files, 13 includes of src/ headers, none runs up a floor or sideways or up the 3 engine packages"

# Without the engine's package list there is no order to check against.
rm "$src/quorvane/CMakeLists.txt"
expect "no package list" 2 "check-layering: $src/quorvane/CMakeLists.txt: not found (it lists the engine's packages)"

# Nor, without the list of the features, which folders they are.
put CMakeLists.txt 'add_subdirectory(quorvane)' 'add_subdirectory(derive)'
expect "no feature list" 2 "check-layering: $src/CMakeLists.txt: no foreach(pkg ...) list of the features"
rm "$src/CMakeLists.txt"
expect "no CMakeLists.txt" 2 "check-layering: $src/CMakeLists.txt: not found (it lists the features)"
exit $failed
