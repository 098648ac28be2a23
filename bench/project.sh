#!/usr/bin/env bash
# Questions about one ruleset in projects of 1, 100 and 1,000 rulesets
# (bench/gen-project.py: one directory of YAML rulesets, 5 to 50 rules each,
# parents 1 to 5 deep), and compile --all of the largest:
#   (a) warm agent server calls: one `quor mcp` per project, initialized,
#       then evaluate_rules and list_rules about one ruleset, each call
#       written and its answer read back before the next; the time of each
#       round trip (wall) and the server's CPU time per call;
#   (b) `quor check <one file>` in the project;
#   (c) `quor compile --all` of the 1,000 rulesets, into a build directory
#       that holds the previous run's files (so every file is replaced).
# Medians over the calls and runs; the ratio of each project's figure to
# the one-ruleset project's. The rulesets asked about: acme.r0 (no parent,
# as the one ruleset of the smallest project) and the first ruleset with
# four parents.
#   bench/project.sh [quor binary] [calls] [runs] [sizes]
# Not run by CI.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quor=$(cd "$(dirname "${1:-$here/../build/src/cli/quor}")" && pwd)/$(basename "${1:-quor}")
calls=${2:-200}
runs=${3:-7}
sizes=${4:-1 100 1000}
command -v python3 >/dev/null || { echo "bench: python3 is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for n in $sizes; do python3 "$here/gen-project.py" "$work/p$n" "$n"; done
# The agent server reads a file again at every call while it changed less
# than two seconds before it was read; files just written would make the
# warm calls cold ones.
sleep 3

python3 - "$quor" "$work" "$calls" "$runs" $sizes <<'EOF'
import json, os, resource, statistics, subprocess, sys, time

quor, work, calls, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
sizes = [int(n) for n in sys.argv[5:]]


def cpu_of(pid):
    """User plus system time of a process in seconds (/proc)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    def __init__(self, project):
        self.p = subprocess.Popen([quor, "mcp"], cwd=project, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.id = 0
        self.call("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                 "clientInfo": {"name": "bench", "version": "1"}})
        self.p.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
        self.p.stdin.flush()

    def call(self, method, params):
        self.id += 1
        line = json.dumps({"jsonrpc": "2.0", "id": self.id, "method": method, "params": params})
        self.p.stdin.write(line.encode() + b"\n")
        self.p.stdin.flush()
        answer = json.loads(self.p.stdout.readline())
        if "error" in answer or answer.get("result", {}).get("isError"):
            sys.exit(f"bench: {method} failed: {json.dumps(answer)[:300]}")
        return answer

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def tool(server, name, arguments):
    return server.call("tools/call", {"name": name, "arguments": arguments})


def asked(project):
    """acme.r0 and the first ruleset with four parents (when there is one)."""
    out = {"depth 1": ("acme.r0", "rules/r0.ruleset.yaml")}
    with open(os.path.join(project, "requests.txt")) as f:
        for line in f:
            depth, rid, path = line.split()
            if depth == "5":
                out["depth 5"] = (rid, path)
    return out


def mcp_figures(project, rid):
    server = Server(project)
    args = {"evaluate_rules": {"ruleset": rid, "entity": "Order", "operation": "create",
                               "data_json": '{"total": 12.5, "qty": 3, "status": "pending"}'},
            "list_rules": {"ruleset": rid, "entity": "Order", "operation": "create"}}
    out = {}
    for name, arguments in args.items():
        for _ in range(3):  # warm
            tool(server, name, arguments)
        walls = []
        cpu0 = cpu_of(server.p.pid)
        for _ in range(calls):
            t0 = time.perf_counter()
            tool(server, name, arguments)
            walls.append(time.perf_counter() - t0)
        cpu = (cpu_of(server.p.pid) - cpu0) / calls
        out[name] = (statistics.median(walls) * 1e3, cpu * 1e3)
    server.close()
    return out


def timed(argv, cwd):
    """Wall and CPU time (user plus system, children) of one run, in ms."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    status = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status not in (0, 1):
        sys.exit(f"bench: {' '.join(argv)} ended with status {status}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall * 1e3, cpu * 1e3


def medians(argv, cwd, n):
    samples = [timed(argv, cwd) for _ in range(n)]
    return statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples)


def row(label, wall, cpu, base):
    ratio = f"  x{wall / base[0]:.1f} wall, x{cpu / base[1]:.1f} cpu" if base and base[1] > 0 else ""
    print(f"  {label:<34} {wall:9.2f} ms wall {cpu:9.2f} ms cpu{ratio}")


print(f"== agent server, warm calls (median of {calls} round trips; CPU per call of the server)")
base = {}
for n in sizes:
    project = os.path.join(work, f"p{n}")
    for which, (rid, _) in asked(project).items():
        figures = mcp_figures(project, rid)
        for name, (wall, cpu) in figures.items():
            key = (name, which)
            if n == sizes[0]:
                base[key] = (wall, cpu)
            row(f"{n} rulesets, {name}, {which}", wall, cpu, base.get(key) if n != sizes[0] else None)

print(f"== quor check <one file> (median of {runs} runs)")
for n in sizes:
    project = os.path.join(work, f"p{n}")
    for which, (_, path) in asked(project).items():
        wall, cpu = medians([quor, "check", path], project, runs)
        key = ("check", which)
        if n == sizes[0]:
            base[key] = (wall, cpu)
        row(f"{n} rulesets, check, {which}", wall, cpu, base.get(key) if n != sizes[0] else None)

largest = os.path.join(work, f"p{sizes[-1]}")
compile_runs = max(3, runs // 2)
print(f"== quor compile --all, {sizes[-1]} rulesets (median of {compile_runs} runs, every file replaced)")
timed([quor, "compile", "--all"], largest)  # the files to replace
wall, cpu = medians([quor, "compile", "--all"], largest, compile_runs)
row(f"{sizes[-1]} rulesets, compile --all", wall, cpu, None)
EOF
