"""Evaluates requests against a compiled bundle through `quor engine`.

    python3 host.py <bundle.json> <request.json>...

The engine runs once, as a child process. Each call writes one JSON line to
its standard input and reads one JSON line back from its standard output.
"""
import json
import subprocess
import sys


class Engine:
    def __init__(self):
        self.proc = subprocess.Popen(["quor", "engine"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, encoding="utf-8")
        self.last_id = 0

    def call(self, command, **members):
        self.last_id += 1
        self.proc.stdin.write(json.dumps({"id": self.last_id, "command": command, **members}) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("quor engine ended")
        answer = json.loads(line)
        if not answer["ok"]:
            raise RuntimeError(f"{answer['error']['code']}: {answer['error']['message']}")
        return answer["result"]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def main():
    bundle_path, *request_paths = sys.argv[1:]
    engine = Engine()
    # Once at start-up: the bundle inline. The engine keeps it under its ruleset id.
    with open(bundle_path, encoding="utf-8") as f:
        ruleset = engine.call("load", bundle=json.load(f))["ruleset"]
    # Per request: evaluate by that id.
    for path in request_paths:
        with open(path, encoding="utf-8") as f:
            result = engine.call("evaluate", ruleset=ruleset, request=json.load(f))
        print(f"{path}: {result['decision']}")
        for finding in result["findings"]:
            print(f"  {finding['severity']} {finding['code']} at {' '.join(finding['fields'])}: {finding['message']}")
    engine.close()


if __name__ == "__main__":
    main()
