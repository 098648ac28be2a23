#!/usr/bin/env bash
# End to end with the official MCP TypeScript SDK client:
#   run.sh <quor binary> <folder for the SDK, in the build tree>
#
# Installs @modelcontextprotocol/sdk at the pinned version below into the
# folder (once; nothing is committed), lays out a small project and runs
# client.mjs, which connects to `quor mcp` over stdio, lists the tools,
# reads resources, calls the documentation tools, checks the project and a
# draft, and proposes a changed ruleset.
# Exits 77 (skipped) with a message when node or npm is missing or the
# package cannot be installed (no registry reachable).
set -u
sdk_version=1.32.2

quor=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../../cli/cases/fixtures

for tool in node npm; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: '$tool' is not installed (scripts/bootstrap.sh installs nodejs and npm)"
    exit 77
  fi
done

installed() {
  node -p "require(process.argv[1]).version" "$dir/node_modules/@modelcontextprotocol/sdk/package.json" 2>/dev/null
}
if [[ $(installed) != "$sdk_version" ]]; then
  mkdir -p "$dir" || exit 1
  [[ -f $dir/package.json ]] || printf '{"private": true}\n' >"$dir/package.json"
  if ! npm install --prefix "$dir" --no-audit --no-fund --loglevel=error --save-exact \
      --fetch-retries=1 --fetch-timeout=60000 "@modelcontextprotocol/sdk@$sdk_version" >"$dir/npm.log" 2>&1; then
    echo "skipped: could not install @modelcontextprotocol/sdk@$sdk_version from the npm registry:"
    tail -n 5 "$dir/npm.log"
    exit 77
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quor-mcp-sdk.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project/rules"
printf 'quor: 1\n' >"$work/project/quor.yaml"
cp "$fixtures/base.ruleset.yaml" "$fixtures/order.schema.json" "$work/project/rules/" || exit 1

# The script is run from the folder that holds node_modules, so that its
# imports resolve there.
cp "$here/client.mjs" "$dir/client.mjs" || exit 1
node "$dir/client.mjs" "$quor" "$work/project"
