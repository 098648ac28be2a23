#!/usr/bin/env bash
# Builds quor, creates a new project with `quor init` and checks, compiles
# and evaluates it; then runs the shipped example project (examples/orders):
# lint and test the ruleset, compile it, evaluate two requests and test their
# decisions, and serve two engine protocol lines. Everything runs in a
# temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --program
quor=$PWD/build/src/cli/quor
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples/orders "$work/orders"
step() { printf '\n$ %s\n' "$*"; }

mkdir "$work/my-shop"
cd "$work/my-shop"
step 'quor init --name "My Shop"'
"$quor" init --name "My Shop"
step quor check
"$quor" check
step quor compile --all
"$quor" compile --all
step "echo '{\"entity\":\"Order\",\"operation\":\"create\",\"data\":{\"quantity\":11}}' | quor evaluate --bundle build/rules/my.shop.example.bundle.json -"
echo '{"entity":"Order","operation":"create","data":{"quantity":11}}' |
  "$quor" evaluate --bundle build/rules/my.shop.example.bundle.json -

cd "$work/orders"

step quor check
"$quor" check
step quor compile --all
"$quor" compile --all
step quor evaluate --bundle build/rules/shop.orders.bundle.json requests/order-1001.json
"$quor" evaluate --bundle build/rules/shop.orders.bundle.json requests/order-1001.json
step quor evaluate --bundle build/rules/shop.orders.bundle.json requests/order-1002.json "> answer.json"
"$quor" evaluate --bundle build/rules/shop.orders.bundle.json requests/order-1002.json >answer.json
cat answer.json
# evaluate exits 0 whatever the decision (1 only when it cannot evaluate):
# a script tests the decision in the answer. jq reads it with `input`, so
# that an empty answer fails the test (jq 1.6 -e alone passes on no input).
step "jq -en 'input.decision == \"allow\"' answer.json"
if jq -en 'input.decision == "allow"' answer.json; then
  echo "order 1002 is allowed"
else
  echo "order 1002 is denied: $(jq -r '[.findings[].code] | join(", ")' answer.json)"
fi
step "quor engine   (two JSON lines in, two out)"
{
  printf '{"id":1,"command":"load","bundle":%s}\n' "$(tr -d '\n' < build/rules/shop.orders.bundle.json)"
  printf '{"id":2,"command":"evaluate","ruleset":"shop.orders","request":%s}\n' "$(tr -d '\n' < requests/order-1002.json)"
} | "$quor" engine
