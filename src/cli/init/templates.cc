// The texts init writes. They name the maker's pages through the build
// settings of program.h, and the CI workflow runs the CLI package at this
// program's own version, so that a project's CI never changes under it.
#include <algorithm>

#include "cli/app/program.h"
#include "cli/init/init.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"

namespace quor::cli {

namespace {

// Appends a backslash, the kind letter and exactly digits hexadecimal digits, highest first. For
// kind 'x', value 0x1B and 2 digits, the shifts 4 and 0 give "\x1B". Higher bits that do not fit
// in digits are dropped, so the caller picks a width that holds the value.
void appendEscape(std::string& out, char kind, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// Accepts only text that needs no quotes for its characters. The first must be a letter, which
// keeps out numbers such as "1.0" and a leading "-"; ":" and "#" are refused anywhere, and a
// trailing blank would be lost in a plain scalar. Words that YAML reads as null or a boolean do
// pass, so yamlScalar tests for those first.
bool plainWords(std::string_view s) {
  if (s.empty() || !((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return s.back() != ' ';
}

// loadingGuide fills in {{out}} and {{id}}, also in the closing paragraph. The client manifest
// named there is the one that "manifests: [client]" in configTemplate asks for. The sample order
// of 3 items is one that the first test in kExample expects to be allowed.
const char* const kTsLoad =
    "```ts\n"
    "import { readFileSync } from \"node:fs\";\n"
    "import { RuleSet } from \"@quorvane/core\";\n"
    "\n"
    "// Once at start-up. A bundle that cannot be read is a load error: do not serve without rules.\n"
    "const rules = RuleSet.fromBundle(JSON.parse(readFileSync(\"{{out}}/{{id}}.bundle.json\", \"utf8\")));\n"
    "\n"
    "// Per request.\n"
    "export function checkOrder(order: { quantity: number; note?: string }) {\n"
    "  const result = rules.evaluate(\n"
    "    { entity: \"Order\", operation: \"create\", data: order },\n"
    "    { channel: \"server\" },\n"
    "  );\n"
    "  if (result.decision === \"deny\") return result.findings;\n"
    "  return [];\n"
    "}\n"
    "\n"
    "checkOrder({ quantity: 3 });\n"
    "```\n"
    "\n"
    "A browser loads the client manifest `{{id}}.client.manifest.json`, never the bundle: the bundle\n"
    "holds server-only rules.\n";

const char* const kPythonLoad =
    "```python\n"
    "import json\n"
    "from pathlib import Path\n"
    "\n"
    "from quorvane import RuleSet\n"
    "\n"
    "# Once at start-up. A bundle that cannot be read raises: do not serve without rules.\n"
    "rules = RuleSet.from_bundle(json.loads(Path(\"{{out}}/{{id}}.bundle.json\").read_text(encoding=\"utf-8\")))\n"
    "\n"
    "# Per request.\n"
    "result = rules.evaluate(\n"
    "    {\"entity\": \"Order\", \"operation\": \"create\", \"data\": {\"quantity\": 3}},\n"
    "    channel=\"server\",\n"
    ")\n"
    "if result.decision == \"deny\":\n"
    "    for finding in result.findings:\n"
    "        print(finding.code, finding.message)\n"
    "```\n";

// {{group}} is filled in once, when languages() builds its table; {{out}} and {{id}} stay in the
// table's text until loadingGuide replaces them.
const char* const kJavaLoad =
    "```java\n"
    "import {{group}}.core.RuleSet;\n"
    "import java.nio.file.Files;\n"
    "import java.nio.file.Path;\n"
    "import java.util.Map;\n"
    "\n"
    "// Once at start-up. A bundle that cannot be read throws: do not serve without rules.\n"
    "RuleSet rules = RuleSet.fromBundle(Files.readString(Path.of(\"{{out}}/{{id}}.bundle.json\")));\n"
    "\n"
    "// Per request.\n"
    "var result = rules.evaluate(Map.of(\n"
    "    \"entity\", \"Order\",\n"
    "    \"operation\", \"create\",\n"
    "    \"data\", Map.of(\"quantity\", 3)), \"server\");\n"
    "if (result.denied()) {\n"
    "  result.findings().forEach(f -> System.out.println(f.code() + \" \" + f.message()));\n"
    "}\n"
    "```\n";

// {{module}} is filled in by languages(), the other placeholders by loadingGuide. Evaluate can
// fail apart from a deny, so the sample tests err before it looks at the decision.
const char* const kGoLoad =
    "```go\n"
    "import (\n"
    "\t\"encoding/json\"\n"
    "\t\"log\"\n"
    "\t\"os\"\n"
    "\n"
    "\t\"{{module}}\"\n"
    ")\n"
    "\n"
    "// Once at start-up.\n"
    "data, err := os.ReadFile(\"{{out}}/{{id}}.bundle.json\")\n"
    "if err != nil {\n"
    "\tlog.Fatal(err)\n"
    "}\n"
    "var bundle map[string]any\n"
    "if err := json.Unmarshal(data, &bundle); err != nil {\n"
    "\tlog.Fatal(err)\n"
    "}\n"
    "rules, err := quorvane.FromBundle(bundle)\n"
    "if err != nil {\n"
    "\tlog.Fatal(err) // a load error: do not start without rules\n"
    "}\n"
    "\n"
    "// Per request.\n"
    "result, err := rules.Evaluate(map[string]any{\n"
    "\t\"entity\": \"Order\", \"operation\": \"create\", \"data\": map[string]any{\"quantity\": 3},\n"
    "}, \"server\")\n"
    "if err != nil {\n"
    "\tlog.Println(err) // not evaluated: refuse the request as for a deny, never allow it\n"
    "} else if result.Decision == \"deny\" {\n"
    "\tlog.Println(result.Findings)\n"
    "}\n"
    "```\n";

// QUOR_DOCS_SITE is joined to the text around it by the compiler, so it must be a string literal
// macro and not a variable.
const char* const kOtherLoad =
    "Start `quor engine` once as a child process and write one JSON line per request to its standard\n"
    "input; it answers each with one JSON line on its standard output. To evaluate a single request,\n"
    "pipe it into `quor evaluate`:\n"
    "\n"
    "```bash\n"
    "echo '{\"entity\":\"Order\",\"operation\":\"create\",\"data\":{\"quantity\":3}}' \\\n"
    "  | quor evaluate --bundle {{out}}/{{id}}.bundle.json -\n"
    "```\n"
    "\n"
    "See " QUOR_DOCS_SITE "/reference/engine-protocol/ for the lines the engine reads and writes.\n";

// The tests at the end depend on the numbers above them. With maxQuantity at 10, 3 items break no
// rule and are below the 5 at which a note is recommended; 11 items exceed the limit but carry a
// note, so there is one finding; 6 items without a note give only the warning. A new default also
// changes the expected text "at most 10 items". {max} has single braces and is left alone by the
// placeholder replacement.
const char* const kExample =
    "# A first ruleset to edit: 'quor check' lints it and runs the golden tests at its end.\n"
    "# How to write rules: " QUOR_DOCS_SITE
    "/guides/authoring/\n"
    "quorvane: 1.0.0\n"
    "kind: RuleSet\n"
    "metadata:\n"
    "  id: {{id}}\n"
    "  version: 0.1.0\n"
    "  title: Example rules\n"
    "  owner: \"{{name}}\"\n"
    "  status: active\n"
    "scope:\n"
    "  - level: organization\n"
    "    id: \"{{org}}\"\n"
    "entities:\n"
    "  Order:\n"
    "    schema:\n"
    "      $ref: \"./order.schema.json#/$defs/Order\"\n"
    "params:\n"
    "  maxQuantity:\n"
    "    type: integer\n"
    "    default: 10\n"
    "    overridePolicy: tighten-only\n"
    "    tightenDirection: lower\n"
    "rules:\n"
    "  - id: order.quantity.max\n"
    "    kind: validation\n"
    "    target: {entity: Order, field: /quantity}\n"
    "    operations: [create, update]\n"
    "    triggers: [change, submit]\n"
    "    when: {op: exists, args: [{var: data.quantity}]}\n"
    "    assert:\n"
    "      op: lte\n"
    "      args: [{var: data.quantity}, {var: params.maxQuantity}]\n"
    "    severity: error\n"
    "    finding:\n"
    "      code: EXAMPLE-ORD-001\n"
    "      message: order.quantityTooHigh\n"
    "      args: {max: {var: params.maxQuantity}}\n"
    "  - id: order.note.recommended\n"
    "    kind: validation\n"
    "    target: {entity: Order, field: /note}\n"
    "    operations: [create]\n"
    "    triggers: [submit]\n"
    "    when: {op: gte, args: [{var: data.quantity}, 5]}\n"
    "    assert: {op: exists, args: [{var: data.note}]}\n"
    "    severity: warning\n"
    "    finding:\n"
    "      code: EXAMPLE-ORD-002\n"
    "      message: order.noteRecommended\n"
    "messages:\n"
    "  en:\n"
    "    order.quantityTooHigh: \"You can order at most {max} items.\"\n"
    "    order.noteRecommended: \"Add a note to an order of five items or more.\"\n"
    "tests:\n"
    "  - name: three items are allowed\n"
    "    entity: Order\n"
    "    operation: create\n"
    "    given:\n"
    "      data: {quantity: 3}\n"
    "    expect:\n"
    "      decision: allow\n"
    "      findings: []\n"
    "  - name: eleven items are too many, even with a note\n"
    "    entity: Order\n"
    "    operation: create\n"
    "    given:\n"
    "      data: {quantity: 11, note: \"for the whole team\"}\n"
    "    expect:\n"
    "      decision: deny\n"
    "      findings:\n"
    "        - rule: order.quantity.max\n"
    "          fields: [/quantity]\n"
    "          message: \"You can order at most 10 items.\"\n"
    "  - name: six items without a note are allowed with a warning\n"
    "    entity: Order\n"
    "    operation: create\n"
    "    given:\n"
    "      data: {quantity: 6}\n"
    "    expect:\n"
    "      decision: allow\n"
    "      findings:\n"
    "        - rule: order.note.recommended\n";

// The ruleset refers to this text as "./order.schema.json#/$defs/Order", so the file name and the
// Order key must change together with kExample. Only quantity is required: the tests there leave
// out id, and the warning rule needs orders without a note to be valid.
const char* const kSchema =
    "{\n"
    "  \"$schema\": \"https://json-schema.org/draft/2020-12/schema\",\n"
    "  \"$defs\": {\n"
    "    \"Order\": {\n"
    "      \"type\": \"object\",\n"
    "      \"properties\": {\n"
    "        \"id\": {\n"
    "          \"type\": \"string\"\n"
    "        },\n"
    "        \"quantity\": {\n"
    "          \"type\": \"integer\",\n"
    "          \"minimum\": 1\n"
    "        },\n"
    "        \"note\": {\n"
    "          \"type\": \"string\",\n"
    "          \"maxLength\": 500\n"
    "        }\n"
    "      },\n"
    "      \"required\": [\n"
    "        \"quantity\"\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}\n";

}  // namespace

// Built on the first call and kept until the program ends, so references into it stay valid. The
// map sorts its keys as go, java, other, python, ts, whatever the order written here; languageKeys
// and the default order of loadingGuide rest on that.
const std::map<std::string, Language>& languages() {
  static const std::map<std::string, Language> table = {
      {"ts", {"TypeScript and JavaScript (Node.js, browsers, React Native)", "npm install @quorvane/core", kTsLoad}},
      {"python", {"Python 3.10+", "pip install quorvane", kPythonLoad}},
      {"java",
       {"Java 17+ (Kotlin, Scala, Spring Boot)", "Maven: " + std::string(kMavenGroup) + ":quorvane-core",
        quorvane::replaceAll(kJavaLoad, "{{group}}", kMavenGroup)}},
      {"go", {"Go 1.22+", "go get " + std::string(kGoModule), quorvane::replaceAll(kGoLoad, "{{module}}", kGoModule)}},
      {"other",
       {"Any other language (C#, Rust, PHP, Ruby, Swift, C++ ...)", "quor, or quor.wasm for a sandbox", kOtherLoad}},
  };
  return table;
}

std::vector<std::string> languageKeys() {
  std::vector<std::string> keys;
  for (const auto& [key, _] : languages()) keys.push_back(key);
  return keys;
}

// Chooses among three forms: a reserved word is quoted as it stands, a simple word sequence stays
// plain, and the rest is quoted with escapes. So "Yes" becomes "Yes" in double quotes, acme shop
// stays bare, and an empty text ends up as a pair of quotes.
std::string yamlScalar(std::string_view text) {
  static constexpr std::string_view kSpecial[] = {"n", "y", "~", "no", "on", "off", "yes", "null", "true", "false"};
  // Compared in lower case, so that "NULL" and "True" are caught as well. None of the words in the
  // list holds a quote or backslash, which is why the match can be quoted without escaping.
  const std::string lowered = quorvane::asciiLower(text);
  if (std::find(std::begin(kSpecial), std::end(kSpecial), lowered) != std::end(kSpecial)) {
    return "\"" + std::string(text) + "\"";
  }
  if (plainWords(text)) return std::string(text);
  std::string out = "\"";
  // Steps by the decoded width, so a character of several bytes is copied whole. The loop ends
  // only if decode reports a width of at least 1 for invalid bytes too.
  for (size_t i = 0; i < text.size();) {
    quorvane::utf8::Decoded d = quorvane::utf8::decode(text, i);
    const char32_t cp = d.cp;
    if (!d.valid) {
      appendEscape(out, 'u', 0xFFFD, 4);
    } else if (cp == '\\' || cp == '"') {
      out.push_back('\\');
      // The two characters that would end the scalar or start an escape are written behind a
      // backslash: a"b becomes a\"b between the outer quotes.
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      // The controls from 0x80 to 0x9F take two bytes in UTF-8, but the escape names the code
      // point: U+0085 becomes \x85.
      appendEscape(out, 'x', static_cast<unsigned>(cp), 2);
    } else if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      // Line breaks to a YAML reader, or not printable in YAML.
      appendEscape(out, 'u', static_cast<unsigned>(cp), 4);
    } else {
      out.append(text.substr(i, static_cast<size_t>(d.width)));
    }
    i += static_cast<size_t>(d.width);
  }
  out.push_back('"');
  return out;
}

// The parameter languages hides the function of the same name in this body. The directories
// written here are repeated elsewhere: build/rules in loadingGuide and ciWorkflow, rules in the
// paths of the files init writes. Change them together.
std::string configTemplate(std::string_view name, std::string_view prefix, const std::vector<std::string>& languages) {
  // The keys go into the flow list unquoted, so they must be plain words: ts and go give "[ts,
  // go]", and no choice gives "[]".
  const std::string langs = "[" + quorvane::join(languages, ", ") + "]";
  const std::string p(prefix);
  std::string s;
  s += "# quor project configuration: " + std::string(kProjectConfigURL) + "\n";
  s += "quor: 1\n";
  s += "project:\n";
  s += "  name: " + yamlScalar(name) + "\n";
  // A prefix can be a valid id and still a YAML boolean, such as "no" or "on"; yamlScalar quotes
  // it so that it is read as a string.
  s += "  idPrefix: " + yamlScalar(prefix) + "          # ruleset ids start with this\n";
  s += "rules:\n";
  s += "  dir: rules            # where the *.ruleset.yaml files are\n";
  s += "output:\n";
  s += "  dir: build/rules      # 'quor compile --all' writes <id>.bundle.json here\n";
  s += "  manifests: [client]   # and <id>.client.manifest.json, for browsers and mobile apps\n";
  s += "languages: " + langs + "\n";
  s += "channels: [client, server]\n";
  s += "sources:\n";
  // The prefix is unquoted here because it stands inside a YAML comment; it must not hold a line
  // break, which would end the comment.
  s += "  openapi: []           # - { path: api/openapi.yaml, schemas: [Order], idPrefix: " + p + ".generated }\n";
  s += "  jsonSchema: []        # - { path: schemas/order.schema.json, entity: Order }\n";
  s += "analyze:\n";
  s += "  exclude: [\"**/test/**\", \"**/tests/**\", \"**/*.test.*\", \"**/*_test.go\"]\n";
  s += "proposals:\n";
  s += "  dir: .quor/proposals\n";
  return s;
}

// Writes one section per key, in the order given; a key listed twice gets two sections. For the id
// acme.payments.example the samples load build/rules/acme.payments.example.bundle.json, the name
// that configTemplate describes for compiled bundles.
std::string loadingGuide(std::string_view exampleID, const std::vector<std::string>& chosen) {
  const std::string id(exampleID);
  const std::vector<std::string> keys = chosen.empty() ? languageKeys() : chosen;
  std::string s;
  s += "# Loading the rules\n";
  s += "\n";
  s += "`quor compile --all` writes `build/rules/" + id + ".bundle.json` (and the client manifest).\n";
  s +=
      "Every runtime loads the same bundle and gives the same answer. Load it once at start-up; evaluate per request.\n";
  for (const std::string& key : keys) {
    auto it = languages().find(key);
    // A key without an entry in the table is skipped silently; callers that want an error must
    // check the keys themselves, as readRequest does.
    if (it == languages().end()) continue;
    const Language& lang = it->second;
    s += "\n## " + lang.title + "\n";
    s += "\nInstall: `" + lang.install + "`\n";
    s += "\n" + quorvane::replaceAll(quorvane::replaceAll(lang.load, "{{out}}", "build/rules"), "{{id}}", id);
  }
  s += "\nMore: " QUOR_DOCS_SITE "/reference/languages/\n";
  return s;
}

// The values are inserted without escaping. org and owner land between double quotes in the
// template, so they must hold no quote or backslash, while a word such as "no" is still read as a
// string. The id stands bare. No value may contain a later placeholder, since the replacements run
// one after another over the whole text.
std::string exampleRuleset(std::string_view id, std::string_view org, std::string_view owner) {
  std::string s = quorvane::replaceAll(kExample, "{{id}}", id);
  s = quorvane::replaceAll(s, "{{org}}", org);
  return quorvane::replaceAll(s, "{{name}}", owner);
}

std::string exampleSchema() { return kSchema; }

std::string ciWorkflow() {
  // Both steps run this same pinned package, so the check and the compilation use one version.
  const std::string cli = "npx -y @quorvane/cli@" + engineVersion();
  std::string s;
  s += "# Written by 'quor init'. Lints every ruleset, runs its golden tests and compiles the bundles.\n";
  s += "name: rules\n";
  s += "on:\n";
  s += "  pull_request:\n";
  s += "  push:\n";
  s += "    branches: [main]\n";
  s += "permissions:\n";
  s += "  contents: read\n";
  s += "jobs:\n";
  s += "  rules:\n";
  s += "    runs-on: ubuntu-latest\n";
  s += "    steps:\n";
  s += "      - uses: actions/checkout@v5\n";
  s += "      - uses: actions/setup-node@v5\n";
  s += "        with:\n";
  s += "          node-version: 22\n";
  s += "      - name: Check the rulesets and run their golden tests\n";
  // A failed step ends the job by default, so rulesets that do not pass the check are neither
  // compiled nor uploaded.
  s += "        run: " + cli + " check\n";
  s += "      - name: Compile the bundles\n";
  s += "        run: " + cli + " compile --all\n";
  s += "      - uses: actions/upload-artifact@v4\n";
  s += "        with:\n";
  s += "          name: rule-bundles\n";
  // Must match the output directory in configTemplate, or the upload finds no bundles.
  s += "          path: build/rules/\n";
  return s;
}

std::string quorIgnore() {
  // The pattern "*" matches everything in the directory that holds the file, this ignore file
  // included, so git leaves .quor out even if the project's own .gitignore lacks the entry.
  return "# Proposals and caches of quor: reviewed with 'quor proposals', never committed.\n*\n";
}

}  // namespace quor::cli
