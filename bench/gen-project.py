#!/usr/bin/env python3
"""Writes a generated quor project for the project benchmarks.

    bench/gen-project.py DIR COUNT [SEED]

DIR receives quor.yaml (rules in rules/, bundles and both manifests into
build/rules) and COUNT YAML rulesets in rules/, one directory, as a project
keeps its family of rulesets. Every ruleset has 5 to 50 rules (validations
of an order's total, quantity and status against the params of the
ruleset and its parents, some only when a quantity is given), its messages and two golden tests; about a
fifth are roots (scope: the organisation), each of the others extends an
earlier one, so chains are 1 to 5 rulesets deep. The same COUNT and SEED
always give the same bytes. Also writes DIR/requests.txt: for one ruleset
of every depth, its id and the entity, so that a benchmark can ask about
rulesets with parents.

Only the Python standard library is used.
"""

import json
import os
import random
import sys

LEVELS = ["organization", "businessUnit", "project", "application", "module"]
STATUSES = ["pending", "shipped", "closed", "draft", "active"]


def ruleset_text(i, parent, depth, scope, rng, chain_params):
    """The YAML of ruleset i; chain_params are the params its parents declare."""
    rid = f"acme.r{i}"
    lines = [
        "quorvane: 1.0.0",
        "kind: RuleSet",
        "metadata:",
        f"  id: {rid}",
        f"  version: 1.{i % 7}.0",
        f"  title: Generated ruleset {i}",
        f"  owner: team-{i % 9}",
        "scope:",
    ]
    for level, sid in scope:
        lines += [f"  - level: {level}", f"    id: {sid}"]
    if parent is not None:
        lines += ["extends:", f"  - ruleset: acme.r{parent}", "    version: ^1.0.0"]
    if parent is None:
        lines += ["entities:", "  Order:", "    schema:", "      $ref: order.schema.json#/Order"]
    limit, minimum, allowed = f"limit{i}", f"minQty{i}", f"statuses{i}"
    statuses = sorted(rng.sample(STATUSES, 3))
    if "pending" not in statuses:
        statuses[0] = "pending"
    lines += [
        "params:",
        f"  {limit}:",
        "    type: number",
        f"    default: {100 + rng.randrange(10000)}.5",
        f"  {minimum}:",
        "    type: integer",
        "    default: 0",
        f"  {allowed}:",
        "    type: stringList",
        f"    default: [{', '.join(sorted(statuses))}]",
    ]
    own = [limit, minimum, allowed]
    count = rng.randint(5, 50)
    lines.append("rules:")
    messages = []
    for r in range(count):
        rule = f"r{i}.n{r}"
        shape = rng.randrange(10)
        if shape < 5:
            param = rng.choice([limit] + [p for p in chain_params if p.startswith("limit")])
            field, test = "/total", f"{{op: lte, args: [{{var: data.total}}, {{var: params.{param}}}]}}"
        elif shape < 8:
            param = rng.choice([minimum] + [p for p in chain_params if p.startswith("minQty")])
            field, test = "/qty", f"{{op: gte, args: [{{var: data.qty}}, {{var: params.{param}}}]}}"
        else:
            param = rng.choice([allowed] + [p for p in chain_params if p.startswith("statuses")])
            field, test = "/status", f"{{op: in, args: [{{var: data.status}}, {{var: params.{param}}}]}}"
        when = ["    when: {op: gt, args: [{var: data.qty}, 0]}"] if shape == 0 else []
        message = f"m{i}x{r}"
        messages.append(message)
        lines += [
            f"  - id: {rule}",
            "    kind: validation",
            f"    title: Rule {r} of ruleset {i}",
            f"    target: {{entity: Order, field: {field}}}",
            "    operations: [create, update]",
            *when,
            f"    assert: {test}",
            f"    severity: {rng.choice(['error', 'warning'])}",
            f"    finding: {{code: G-{i}-{r}, message: {message}}}",
        ]
    lines += ["messages:", "  en:"]
    lines += [f"    {m}: Rule {m} does not hold" for m in messages]
    lines += [
        "tests:",
        "  - name: an ordinary order passes",
        "    entity: Order",
        "    operation: create",
        "    given:",
        "      data: {total: 5, qty: 1, status: pending}",
        "    expect:",
        "      decision: allow",
        "      findings: []",
        "  - name: an update passes too",
        "    entity: Order",
        "    operation: update",
        "    given:",
        "      data: {total: 7, qty: 2, status: pending}",
        "    expect:",
        "      decision: allow",
        "      findings: []",
    ]
    return "\n".join(lines) + "\n", own


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: gen-project.py DIR COUNT [SEED]")
    out, count = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    rng = random.Random(seed)
    rules = os.path.join(out, "rules")
    os.makedirs(rules, exist_ok=True)
    with open(os.path.join(out, "quor.yaml"), "w") as f:
        f.write("quor: 1\nproject:\n  name: Generated\n  idPrefix: acme\nrules:\n  dir: rules\n"
                "output:\n  dir: build/rules\n  manifests: [server, client]\n")
    schema = {"Order": {"type": "object", "properties": {
        "total": {"type": "number"}, "qty": {"type": "integer"}, "status": {"type": "string"}}}}
    with open(os.path.join(rules, "order.schema.json"), "w") as f:
        f.write(json.dumps(schema, indent=2) + "\n")
    depth, scope, params = {}, {}, {}
    firsts = {}
    for i in range(count):
        candidates = [j for j in range(max(0, i - 50), i) if depth[j] < 5]
        parent = None if i == 0 or not candidates or rng.random() < 0.2 else rng.choice(candidates)
        if parent is None:
            depth[i], scope[i], inherited = 1, [(LEVELS[0], "acme")], []
        else:
            depth[i] = depth[parent] + 1
            scope[i] = scope[parent] + [(LEVELS[depth[i] - 1], f"s{i}")]
            inherited = params[parent]
        text, own = ruleset_text(i, parent, depth[i], scope[i], rng, inherited)
        params[i] = inherited + own
        firsts.setdefault(depth[i], i)
        with open(os.path.join(rules, f"r{i}.ruleset.yaml"), "w") as f:
            f.write(text)
    with open(os.path.join(out, "requests.txt"), "w") as f:
        for d in sorted(firsts):
            f.write(f"{d} acme.r{firsts[d]} rules/r{firsts[d]}.ruleset.yaml\n")


if __name__ == "__main__":
    main()
