#!/bin/sh
# A stand-in for codex's own command, as the real one behaves: "mcp add
# NAME -- CMD ARGS..." writes the server's table into $CODEX_HOME/config.toml
# and replaces an entry of that name (its sub-tables too) without a word.
# Every call is logged to calls.log in the working directory.
echo "$*" >>calls.log
[ "$1 $2" = "mcp add" ] || exit 2
name=$3
shift 4
cmd=$1
shift
args=""
for a in "$@"; do args="$args${args:+, }\"$a\""; done
file=${CODEX_HOME:-$HOME/.codex}/config.toml
mkdir -p "$(dirname "$file")" && touch "$file" || exit 1
awk -v h="[mcp_servers.$name]" -v s="[mcp_servers.$name." '
  /^\[/ { skip = ($0 == h || index($0, s) == 1) }
  !skip' "$file" >"$file.new"
printf '[mcp_servers.%s]\ncommand = "%s"\nargs = [%s]\n' "$name" "$cmd" "$args" >>"$file.new"
mv "$file.new" "$file"
echo "Added global MCP server '$name'."
