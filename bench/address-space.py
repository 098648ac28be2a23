#!/usr/bin/env python3
"""Address space and memory of one long line, read and answered by a process
that stays alive after its answer, so that its own peak figures can be read.

    bench/address-space.py [--quor QUOR] [--limit BYTES] [--line FILE] [MEGABYTES ...]
    bench/address-space.py [--quor QUOR] [--limit BYTES] --shapes [--size MEGABYTES]
    bench/address-space.py [--quor QUOR] --after [--size MEGABYTES]
    bench/address-space.py [--quor QUOR] --paths [--size MEGABYTES] [--leaf NUMBER]

For `quor engine` (an `expression` line whose env holds one string of that
many megabytes, answered with its length) and for `quor mcp` (a `ping`
whose params hold the same string), and for a line of a few bytes of the
same shape: the answer's first bytes, VmPeak (address space) and VmHWM
(resident memory) from /proc, and for each long line the growth of both
over the tiny line's, per byte of the line. With --limit the processes run
under that address-space limit (prlimit --as), and an answer that is not
the expected one is shown as it came. With --line, the engine reads the
lines in FILE instead (the last answer is shown), against the tiny line.

With --shapes, `quor engine` reads `version` lines of --size megabytes
(default 10) whose member x holds many small values of one shape (ones,
empty objects, empty lists, empty texts, halves, one-member objects) or one
long text, and then shapes chosen to cost the most per byte of the line
(one-element lists, nested ones (50 deep), numbers not in their canonical
form, one wide object): the same figures for each, and the largest growth per byte,
the factor of the sizing rule.

With --paths, every kind of line that carries a document or data reads
--size megabytes (default 10) of the costliest shape, one-element lists
nested 50 deep side by side, with --leaf (default 1; 1.0 for numbers not in
their canonical form) at the bottom of each: the engine's expression (env),
evaluate (a kept ruleset's request), compile (a document's x- member) and
load (a bundle's manifest); the agent server's evaluate_rules (data_json), a
tools/call with the data as an argument of its own, check and test with a
JSON draft whose golden test holds the data, check with a YAML draft,
propose_ruleset with a JSON draft and a batch of two evaluate_rules, the
second with the data, in a project made by `quor init`. Then the same paths
with invalid documents of the same size: rules that are that shape's
elements (one problem each), rules that are empty objects (twelve problems
each), one rule whose condition reads that many undeclared params (static
problems), a bundle without a usable manifest, and YAML drafts of unquoted
`on` scalars (a portability note each) and of empty rules; each is answered
with the first 100 problems and the number of the rest. Each is measured
against a line of the same kind with a tiny document, and sent once more
under the README's limit, 64 MiB + 42 times the line (68 times for a YAML
draft): the growth per byte, whether that answer came and its size.

With --after, `quor engine` and `quor mcp` each read a tiny line, a line of
about 4 x --size megabytes (default 10, so 40 MB) of order rows holding
numbers, and a tiny line again, one at a time: their resident memory
(VmRSS) after the first and the last tiny line, and at the peak.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def peaks(pid):
    """VmPeak and VmHWM of a live process, in bytes."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmPeak", "VmHWM"):
                out[key] = int(rest.split()[0]) * 1024
    return out["VmPeak"], out["VmHWM"]


def status(pid):
    """The memory figures of a live process, in bytes."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key.startswith("Vm"):
                out[key] = int(rest.split()[0]) * 1024
    return out


def run(cmd, line, limit, cwd=None):
    """(the last answer, VmPeak, VmHWM) of the lines."""
    if limit:
        cmd = ["prlimit", f"--as={limit}", "--"] + cmd
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, cwd=cwd)
    p.stdin.write(line)
    p.stdin.flush()
    for _ in range(line.count(b"\n")):
        answer = p.stdout.readline()
    # prlimit execs the command: the pid is the program's own.
    peak, hwm = peaks(p.pid)
    p.stdin.close()
    p.wait()
    return answer.decode("utf-8", "replace").rstrip("\n"), peak, hwm


def engine_line(n):
    return (b'{"id":1,"command":"expression","expr":{"op":"len","args":[{"var":"data.s"}]},'
            b'"env":{"data":{"s":"' + b"a" * n + b'"}}}\n')


def mcp_line(n):
    return b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"s":"' + b"a" * n + b'"}}\n'


def version_line(x):
    return b'{"command":"version","x":' + x + b'}\n'


def many(element, n, separator=b","):
    """A list of copies of element of about n bytes."""
    k = max(1, n // (len(element) + len(separator)))
    return b"[" + separator.join([element] * k) + b"]"


def deep(element, levels, n):
    """A list of copies of element nested in `levels` one-element lists."""
    return many(b"[" * levels + element + b"]" * levels, n)


def wide(n):
    """One object of short distinct keys."""
    k = n // 12
    return b"{" + b",".join(b'"%07x":1' % i for i in range(k)) + b"}"


SHAPES = (
    ("[1,..]", lambda n: many(b"1", n)),
    ("[{},..]", lambda n: many(b"{}", n)),
    ("[[],..]", lambda n: many(b"[]", n)),
    ('["",..]', lambda n: many(b'""', n)),
    ("[0.5,..]", lambda n: many(b"0.5", n)),
    ('[{"a":1},..]', lambda n: many(b'{"a":1}', n)),
    ("one long text", lambda n: b'"' + b"a" * n + b'"'),
)
WORST = (
    ("[[1],..]", lambda n: deep(b"1", 1, n)),
    ("[[[1]],..]", lambda n: deep(b"1", 2, n)),
    ("[[[..[1]..]]],..]", lambda n: deep(b"1", 50, n)),
    ('[{"":{"":1}},..]', lambda n: many(b'{"":{"":1}}', n)),
    ("[1.0,..]", lambda n: many(b"1.0", n)),
    ('[{"a":1.0},..]', lambda n: many(b'{"a":1.0}', n)),
    ("[[1.0],..]", lambda n: deep(b"1.0", 1, n)),
    ("one wide object", wide),
)


def shapes(quor, size, limit):
    n = size * 1000 * 1000
    _, peak0, hwm0 = run([quor, "engine"], version_line(b"1"), limit)
    print(f"quor engine, version lines of {size} MB, growth over a tiny line's per byte of the line")
    print(f"{'':20} {'line bytes':>11} {'VmPeak':>8} {'VmHWM':>8} {'peak/B':>7} {'hwm/B':>6}  answer")
    worst = (0, "")
    for group, table in (("", SHAPES), ("costliest shapes", WORST)):
        if group:
            print(group)
        for name, make in table:
            line = version_line(make(n))
            answer, peak, hwm = run([quor, "engine"], line, limit)
            per = (peak - peak0) / len(line)
            worst = max(worst, (per, name))
            print(f"{name:20} {len(line):11} {peak / 2**20:7.1f}M {hwm / 2**20:7.1f}M {per:7.2f} "
                  f"{(hwm - hwm0) / len(line):6.2f}  {answer[:40]}")
    print(f"largest growth of address space: {worst[0]:.2f} bytes per byte of the line ({worst[1]})")


def call(tool, arguments, id=1):
    return {"jsonrpc": "2.0", "id": id, "method": "tools/call",
            "params": {"name": tool, "arguments": arguments}}


def carried(project):
    """The kinds of line that carry a document: (program, name, lines of a
    document d (JSON text), answered(answer), the README's factor)."""
    bundle = json.load(open(os.path.join(project, "b.json")))
    X = "@@X@@"

    def line(obj, d):
        return json.dumps(obj, separators=(",", ":")).replace(json.dumps(X), d)

    def draft(d, where):
        doc = {"quorvane": "1.0.0", "kind": "RuleSet",
               "metadata": {"id": "proj.draft", "version": "1.0.0", "title": "Draft"},
               "scope": [{"level": "organization", "id": "proj"}], "rules": []}
        if where == "test":
            doc["tests"] = [{"name": "large", "entity": "Order", "operation": "create",
                             "given": {"data": {"x": X}}, "expect": {"decision": "allow", "findings": []}}]
        elif where == "rules":
            doc["rules"] = X
        elif where == "params":
            doc["entities"] = {"Order": {"schema": {"$ref": "order.schema.json#/Order"}}}
            doc["rules"] = [{"id": "r", "kind": "validation", "target": {"entity": "Order"},
                             "operations": ["create"], "assert": {"op": "and", "args": X},
                             "severity": "error", "finding": {"code": "R-1", "message": "m"}}]
        else:
            doc["x-data"] = X
        return line(doc, d)

    def yaml_draft(d, where="x-data"):
        rules = d if where == "rules" else "[]"
        data = "\nx-data: " + d if where == "x-data" else ""
        return ("quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: proj.draft, version: 1.0.0, title: Draft}\n"
                "scope: [{level: organization, id: proj}]\nrules: " + rules + data + "\n")

    # Invalid documents as long as d: empty rules, params no ruleset
    # declares, unquoted on scalars.
    empties = lambda d: many(b"{}", len(d)).decode()
    params = lambda d: many(b'{"var":"params.x"}', len(d)).decode()
    ons = lambda d: many(b"on", len(d), b", ").decode()

    def evaluate(d, id=1):
        return call("evaluate_rules", {"ruleset": "proj.example", "entity": "Order", "operation": "create",
                                       "data_json": '{"quantity":3,"x":' + d + "}"}, id)

    def manifest_with(d, usable=True):
        b = json.loads(json.dumps(bundle))
        b["manifests"]["server"]["x-data"] = X
        if not usable:
            del b["manifests"]["server"]["rules"]
        return line({"id": 1, "command": "load", "bundle": b}, d)

    def propose(content, path="rules/draft.ruleset.json"):
        return json.dumps(call("propose_ruleset", {"id": "p%d" % next(proposals), "title": "Draft",
                                                   "files": [{"path": path, "content": content}]}))

    proposals = iter(range(1 << 30))
    engine_ok = lambda a: '"ok":true' in a
    agent_ok = lambda a: '"result":{"content"' in a and '"isError"' not in a and '"error":{"code"' not in a
    # An invalid document is answered with its first problems and the count.
    refused = lambda a: '"code":"LOAD_FAILED"' in a and "TOO_MANY_PROBLEMS" in a
    bundle_refused = lambda a: '"code":"LOAD_FAILED"' in a and "BUNDLE_INVALID" in a
    agent_refused = lambda a: agent_ok(a) and "TOO_MANY_PROBLEMS" in a
    compile_line = lambda doc: '{"id":1,"command":"compile","document":' + doc + "}"
    return (
        ("quor engine", "expression (env)", lambda d: [line(
            {"id": 1, "command": "expression", "expr": {"op": "len", "args": [{"var": "data.x"}]},
             "env": {"data": {"x": X}}}, d)], engine_ok),
        ("quor engine", "evaluate (request)", lambda d: [
            json.dumps({"command": "load", "bundle": bundle}),
            line({"id": 1, "command": "evaluate", "ruleset": "proj.example",
                  "request": {"entity": "Order", "operation": "create", "data": {"quantity": 3, "x": X}}}, d)],
         engine_ok),
        ("quor engine", "compile (document)", lambda d: [compile_line(draft(d, "top"))], engine_ok),
        ("quor engine", "load (bundle)", lambda d: [manifest_with(d)], engine_ok),
        ("quor mcp", "evaluate_rules", lambda d: [json.dumps(evaluate(d))], agent_ok),
        ("quor mcp", "an argument", lambda d: [line(call(
            "list_rules", {"ruleset": "proj.example", "entity": "Order", "x": X}), d)], agent_ok),
        ("quor mcp", "check (JSON)", lambda d: [json.dumps(call("check", {"content": draft(d, "test")}))],
         agent_ok),
        ("quor mcp", "test (JSON)", lambda d: [json.dumps(call("test", {"content": draft(d, "test")}))],
         agent_ok),
        ("quor mcp", "check (YAML)", lambda d: [json.dumps(call("check", {"content": yaml_draft(d)}))],
         agent_ok, 68),
        ("quor mcp", "propose_ruleset", lambda d: [propose(draft(d, "top"))], agent_ok),
        ("quor mcp", "a batch", lambda d: [json.dumps([evaluate("1", 1), evaluate(d, 2)])], agent_ok),
        # Invalid documents.
        ("quor engine", "compile, rules of it", lambda d: [compile_line(draft(d, "rules"))], refused),
        ("quor engine", "compile, empty rules", lambda d: [compile_line(draft(empties(d), "rules"))], refused),
        ("quor engine", "compile, params", lambda d: [compile_line(draft(params(d), "params"))], refused),
        ("quor engine", "load, no usable one", lambda d: [manifest_with(d, False)], bundle_refused),
        ("quor mcp", "check, rules of it", lambda d: [json.dumps(call("check", {"content": draft(d, "rules")}))],
         agent_refused),
        ("quor mcp", "check, empty rules", lambda d: [json.dumps(call(
            "check", {"content": draft(empties(d), "rules")}))], agent_refused),
        ("quor mcp", "test, empty rules", lambda d: [json.dumps(call(
            "test", {"content": draft(empties(d), "rules")}))], agent_refused),
        ("quor mcp", "check, params", lambda d: [json.dumps(call("check", {"content": draft(params(d), "params")}))],
         agent_refused),
        ("quor mcp", "check YAML, on", lambda d: [json.dumps(call("check", {"content": yaml_draft(ons(d))}))],
         agent_refused, 68),
        ("quor mcp", "check YAML, empty rules", lambda d: [json.dumps(call(
            "check", {"content": yaml_draft(empties(d), "rules")}))], agent_refused, 68),
        ("quor mcp", "propose, empty rules", lambda d: [propose(draft(empties(d), "rules"))], agent_refused),
        ("quor mcp", "propose YAML, on", lambda d: [propose(yaml_draft(ons(d)), "rules/draft.ruleset.yaml")],
         agent_refused, 68),
    )


def paths(quor, size, leaf):
    n = size * 1000 * 1000
    project = tempfile.mkdtemp(prefix="quor-address-space-")
    try:
        subprocess.run([quor, "init", "--name", "proj"], cwd=project, check=True, capture_output=True)
        subprocess.run([quor, "compile", "rules/example.ruleset.yaml", "-o", "b.json"], cwd=project, check=True,
                       capture_output=True)
        one = b"[" * 50 + leaf.encode() + b"]" * 50
        big, tiny = many(one, n).decode(), one.decode()
        print(f"lines of {size} MB carrying lists of one element nested 50 deep ({leaf} at the bottom), growth "
              f"over the same kind of line with a tiny document, per byte of the line")
        print(f"{'':12} {'':24} {'line bytes':>11} {'VmPeak':>8} {'VmHWM':>8} {'peak/B':>7} {'hwm/B':>6}  "
              f"under 64 MiB + 42 N (68 N for YAML)")
        worst = (0, "")
        for program, name, make, answered, *factor in carried(project):
            factor = factor[0] if factor else 42
            cmd = [quor] + program.split()[1:]
            _, peak0, hwm0 = run(cmd, "".join(l + "\n" for l in make(tiny)).encode(), 0, project)
            lines = make(big)
            size_ = len(lines[-1]) + 1
            answer, peak, hwm = run(cmd, "".join(l + "\n" for l in lines).encode(), 0, project)
            # Made again: a proposal is stored under a new id.
            again = "".join(l + "\n" for l in make(big)).encode()
            limited, _, _ = run(cmd, again, 64 * 2**20 + factor * size_, project)
            per = (peak - peak0) / size_
            worst = max(worst, (per, program + " " + name))
            verdict = f"answered ({factor} N), {len(answer.encode())} bytes" if answered(limited) \
                else "not answered: " + limited[:60]
            if not answered(answer):
                verdict = "failed: " + answer[:60]
            print(f"{program:12} {name:24} {size_:11} {peak / 2**20:7.1f}M {hwm / 2**20:7.1f}M {per:7.2f} "
                  f"{(hwm - hwm0) / size_:6.2f}  {verdict}")
        print(f"largest growth of address space: {worst[0]:.2f} bytes per byte of the line ({worst[1]})")
    finally:
        shutil.rmtree(project, ignore_errors=True)


def rows(n):
    """Order rows of numbers and a short text, about n bytes."""
    out, size, i = [], 0, 0
    while size < n:
        c = 1 + i % 97
        row = (b'{"sku":"S-%d","price":%d.%02d,"qty":%d,"w":[%d,%d.%02d,%d,%d.5,%d,%d.25,%d,%d]}'
               % (i, i % 500, c, 1 + i % 7, i % 10000, i % 1000, c, i * 7 % 100000, i % 4096,
                  i * 13 % 1000000, i % 999, i % 65536, i * 31 % 1000))
        out.append(row)
        size += len(row) + 1
        i += 1
    return b"[" + b",".join(out) + b"]"


def after(quor, size):
    data = rows(4 * size * 1000 * 1000)
    engine = (b'{"command":"version"}\n',
              b'{"id":1,"command":"expression","expr":{"op":"len","args":[{"var":"data.rows"}]},'
              b'"env":{"data":{"rows":' + data + b'}}}\n')
    mcp = (b'{"jsonrpc":"2.0","id":1,"method":"ping"}\n',
           b'{"jsonrpc":"2.0","id":2,"method":"ping","params":{"rows":' + data + b'}}\n')
    init = (b'{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",'
            b'"capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}\n')
    print(f"resident memory around a line of {len(engine[1])} bytes (VmRSS after a tiny line before "
          f"and after it, VmHWM at the peak)")
    for name, cmd, (tiny, big), first in (("quor engine", [quor, "engine"], engine, b""),
                                          ("quor mcp", [quor, "mcp"], mcp, init)):
        p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        answers = []
        for line in ([first] if first else []) + [tiny, big, tiny]:
            p.stdin.write(line)
            p.stdin.flush()
            answers.append(p.stdout.readline())
            if line is tiny and len(answers) <= 2:
                idle = status(p.pid)["VmRSS"]
        figures = status(p.pid)
        p.stdin.close()
        p.wait()
        print(f"{name:12} idle {idle / 2**20:7.1f}M  peak {figures['VmHWM'] / 2**20:7.1f}M  "
              f"after {figures['VmRSS'] / 2**20:7.1f}M  answer {answers[-2][:40]}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--quor", default=os.path.join(here, "..", "build", "src", "cli", "quor"))
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--line")
    ap.add_argument("--shapes", action="store_true")
    ap.add_argument("--after", action="store_true")
    ap.add_argument("--paths", action="store_true")
    ap.add_argument("--leaf", default="1")
    ap.add_argument("--size", type=int, default=10)
    ap.add_argument("megabytes", nargs="*", type=int, default=[10, 50, 100])
    args = ap.parse_args()
    quor = os.path.abspath(args.quor)
    if args.shapes:
        shapes(quor, args.size, args.limit)
        return 0
    if args.after:
        after(quor, args.size)
        return 0
    if args.paths:
        paths(quor, args.size, args.leaf)
        return 0
    if args.line:
        with open(args.line, "rb") as f:
            line = f.read()
        _, peak0, hwm0 = run([quor, "engine"], engine_line(1), args.limit)
        answer, peak, hwm = run([quor, "engine"], line, args.limit)
        print(f"quor engine, {len(line)} bytes: VmPeak {peak / 2**20:.1f}M, VmHWM {hwm / 2**20:.1f}M, "
              f"{(peak - peak0) / len(line):.2f} / {(hwm - hwm0) / len(line):.2f} per byte over a tiny "
              f"line's; answer {answer[:60]}")
        return 0
    print(f"{'':24} {'line bytes':>11} {'VmPeak':>8} {'VmHWM':>8} {'peak/B':>7} {'hwm/B':>6}  answer")
    for name, cmd, make in (("quor engine", [quor, "engine"], engine_line),
                            ("quor mcp ping", [quor, "mcp"], mcp_line)):
        tiny = make(1)
        _, peak0, hwm0 = run(cmd, tiny, args.limit)
        print(f"{name + ' (tiny)':24} {len(tiny):11} {peak0 / 2**20:7.1f}M {hwm0 / 2**20:7.1f}M")
        for mb in args.megabytes:
            line = make(mb * 1000 * 1000)
            answer, peak, hwm = run(cmd, line, args.limit)
            print(f"{name + f' ({mb} MB)':24} {len(line):11} {peak / 2**20:7.1f}M {hwm / 2**20:7.1f}M"
                  f" {(peak - peak0) / len(line):7.2f} {(hwm - hwm0) / len(line):6.2f}  {answer[:60]}")


if __name__ == "__main__":
    sys.exit(main())
