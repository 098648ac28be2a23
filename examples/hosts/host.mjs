// Evaluates requests against a compiled bundle through `quor engine`.
//
//     node host.mjs <bundle.json> <request.json>...
//
// The engine runs once, as a child process. Each call writes one JSON line to
// its standard input and reads one JSON line back from its standard output.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";

const engine = spawn("quor", ["engine"], { stdio: ["pipe", "pipe", "inherit"] });
const answers = createInterface({ input: engine.stdout })[Symbol.asyncIterator]();
let lastId = 0;

async function call(command, members = {}) {
  lastId += 1;
  engine.stdin.write(JSON.stringify({ id: lastId, command, ...members }) + "\n");
  const { value: line, done } = await answers.next();
  if (done) throw new Error("quor engine ended");
  const answer = JSON.parse(line);
  if (!answer.ok) throw new Error(`${answer.error.code}: ${answer.error.message}`);
  return answer.result;
}

const [bundlePath, ...requestPaths] = process.argv.slice(2);
// Once at start-up: the bundle inline. The engine keeps it under its ruleset id.
const { ruleset } = await call("load", { bundle: JSON.parse(readFileSync(bundlePath, "utf8")) });
// Per request: evaluate by that id.
for (const path of requestPaths) {
  const result = await call("evaluate", { ruleset, request: JSON.parse(readFileSync(path, "utf8")) });
  console.log(`${path}: ${result.decision}`);
  for (const f of result.findings) console.log(`  ${f.severity} ${f.code} at ${f.fields.join(" ")}: ${f.message}`);
}
engine.stdin.end();
