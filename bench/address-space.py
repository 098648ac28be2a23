#!/usr/bin/env python3
"""Address space and memory of one long line, read and answered by a process
that stays alive after its answer, so that its own peak figures can be read.

    bench/address-space.py [--quor QUOR] [--limit BYTES] [--line FILE] [MEGABYTES ...]
    bench/address-space.py [--quor QUOR] [--limit BYTES] --shapes [--size MEGABYTES]
    bench/address-space.py [--quor QUOR] --after [--size MEGABYTES]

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

With --after, `quor engine` and `quor mcp` each read a tiny line, a line of
about 4 x --size megabytes (default 10, so 40 MB) of order rows holding
numbers, and a tiny line again, one at a time: their resident memory
(VmRSS) after the first and the last tiny line, and at the peak.
"""
import argparse
import os
import subprocess
import sys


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


def run(cmd, line, limit):
    """(first bytes of the last answer, VmPeak, VmHWM) of the lines."""
    if limit:
        cmd = ["prlimit", f"--as={limit}", "--"] + cmd
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    p.stdin.write(line)
    p.stdin.flush()
    for _ in range(line.count(b"\n")):
        answer = p.stdout.readline()
    # prlimit execs the command: the pid is the program's own.
    peak, hwm = peaks(p.pid)
    p.stdin.close()
    p.wait()
    return answer[:100].decode("utf-8", "replace").rstrip("\n"), peak, hwm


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
