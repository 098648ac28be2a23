// Drives `quor mcp` with the official MCP TypeScript SDK client over stdio,
// as an AI coding tool does: connect (the SDK asks for its newest protocol
// version and must accept the server's answer), list the tools, list and
// read resources, call the documentation tools, check the project and a
// draft, propose a changed ruleset (stored for review, the rules untouched),
// ping, close. The SDK
// validates every answer against its own schemas; this script checks what
// the answers say. Any failure ends it with status 1 and the reason.
//   node client.mjs <quor binary> <project directory>
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [quor, project] = process.argv.slice(2);

function check(ok, what) {
  if (!ok) throw new Error(what);
}

const transport = new StdioClientTransport({ command: quor, args: ["mcp", "--root", project], stderr: "pipe" });
let serverErr = "";
transport.stderr?.on("data", (chunk) => {
  serverErr += chunk;
});
const client = new Client({ name: "quor-sdk-test", version: "1.0.0" });

try {
  await client.connect(transport);
  const info = client.getServerVersion();
  check(info?.name === "quorvane", `server name ${JSON.stringify(info)}`);
  check(typeof info?.version === "string" && info.version.length > 0, "server version");
  check(client.getServerCapabilities()?.tools !== undefined, "tools capability");
  check(client.getServerCapabilities()?.resources !== undefined, "resources capability");
  check(client.getInstructions()?.startsWith("Quorvane: business rules"), "instructions");

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  check(tools.length === 15, `15 tools, got ${tools.length}: ${names.join(", ")}`);
  check(names[0] === "list_rules" && names[14] === "get_authoring_guide", `tool order: ${names.join(", ")}`);
  const propose = tools.find((t) => t.name === "propose_ruleset");
  check(propose?.annotations?.readOnlyHint === false, "propose_ruleset writes");
  check(JSON.stringify(propose?.inputSchema?.required) === '["id","title","files"]', "propose_ruleset required");

  const { resources } = await client.listResources();
  const uris = resources.map((r) => r.uri);
  check(uris[0] === "quor://docs/authoring" && uris[5] === "quor://docs/specification", `documents: ${uris}`);
  check(uris.includes("quor://rulesets/acme.base"), `ruleset resource: ${uris}`);
  const naming = await client.readResource({ uri: "quor://docs/naming" });
  check(naming.contents[0].mimeType === "text/markdown", "document MIME type");
  check(naming.contents[0].text.startsWith("# Naming conventions"), "document text");
  const source = await client.readResource({ uri: "quor://rulesets/acme.base" });
  const onDisk = readFileSync(join(project, "rules", "base.ruleset.yaml"), "utf8");
  check(source.contents[0].text === onDisk, "ruleset resource is the file on disk");

  const section = await client.callTool({ name: "get_spec_section", arguments: { section: "4.4" } });
  check(!section.isError, "get_spec_section succeeds");
  check(section.content[0].type === "text", "a text item");
  check(section.content[0].text.startsWith("### 4.4 Portable patterns"), "section 4.4");
  const reference = await client.callTool({ name: "get_operator_reference", arguments: { operator: "lte" } });
  check(!reference.isError && reference.content[0].text.includes("`lte`"), "operator reference of lte");
  const unknown = await client.callTool({ name: "get_authoring_guide", arguments: { topic: "guide" } });
  check(unknown.isError === true, "an unknown topic is a tool error");
  check(unknown.content[0].text.startsWith('unknown topic "guide" ('), `unknown topic text: ${unknown.content[0].text}`);

  const checked = await client.callTool({ name: "check", arguments: {} });
  check(!checked.isError && checked.structuredContent?.ok === true, `check of the project: ${checked.content[0].text}`);
  check(checked.structuredContent.files.length === 1, "check reports the one ruleset");
  const draft = await client.callTool({ name: "check", arguments: { content: "quorvane: 1.0.0\nkind: RuleSet\n" } });
  check(!draft.isError && draft.structuredContent?.ok === false, `a broken draft fails: ${draft.content[0].text}`);

  const changed = onDisk.replace("title: Orders", "title: Orders, reviewed");
  check(changed !== onDisk, "the fixture has the title the proposal changes");
  const proposed = await client.callTool({
    name: "propose_ruleset",
    arguments: {
      id: "retitle-orders",
      title: "Retitle the orders rules",
      files: [{ path: "rules/base.ruleset.yaml", content: changed }],
      rationale: "The title names what the rules review.",
    },
  });
  check(!proposed.isError, `propose_ruleset: ${proposed.content[0].text}`);
  const proposal = proposed.structuredContent?.proposal;
  check(proposal?.id === "retitle-orders" && proposal?.status === "pending", `stored pending: ${proposed.content[0].text}`);
  check(existsSync(join(project, ".quor", "proposals", "retitle-orders", "proposal.json")), "the proposal is stored");
  check(readFileSync(join(project, "rules", "base.ruleset.yaml"), "utf8") === onDisk, "the rules are untouched");

  let refused = null;
  try {
    await client.callTool({ name: "no_such_tool", arguments: {} });
  } catch (e) {
    refused = e;
  }
  check(refused !== null && refused.code === -32602, `unknown tool is a protocol error: ${refused}`);

  await client.ping();
  await client.close();
  console.log(`ok: ${tools.length} tools, ${resources.length} resources`);
} catch (e) {
  console.error(`sdk client: ${e?.stack ?? e}`);
  if (serverErr) console.error(`server stderr:\n${serverErr}`);
  try {
    await client.close();
  } catch {}
  process.exit(1);
}
