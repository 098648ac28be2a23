#!/usr/bin/env python3
"""Address space and memory of one long line, read and answered by a process
that stays alive after its answer, so that its own peak figures can be read.

    bench/address-space.py [--quor QUOR] [--limit BYTES] [--line FILE] [MEGABYTES ...]

For `quor engine` (an `expression` line whose env holds one string of that
many megabytes, answered with its length) and for `quor mcp` (a `ping`
whose params hold the same string), and for a line of a few bytes of the
same shape: the answer's first bytes, VmPeak (address space) and VmHWM
(resident memory) from /proc, and for each long line the growth of both
over the tiny line's, per byte of the line. With --limit the processes run
under that address-space limit (prlimit --as), and an answer that is not
the expected one is shown as it came. With --line, the engine reads the
lines in FILE instead (the last answer is shown), against the tiny line.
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--quor", default=os.path.join(here, "..", "build", "src", "cli", "quor"))
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--line")
    ap.add_argument("megabytes", nargs="*", type=int, default=[10, 50, 100])
    args = ap.parse_args()
    quor = os.path.abspath(args.quor)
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
