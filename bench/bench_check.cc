// The check pipeline over a project of 500 rulesets in one directory: 50
// parents and 450 children that extend them, all naming one of 10 shared
// schema files, each with a few rules and golden tests. The per-run caches
// must keep this linear: every file parsed once, although each ruleset's
// registry holds all 500 siblings. Reports ms_per_ruleset.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/context.h"
#include "cli/app/streams.h"
#include "cli/core/check.h"

namespace {

// The counts fix how files are linked by index. Files 0 to 49 are parents, and each gets nine
// children. Ruleset 137 extends 137 % 50 = 37 and names schema 137 % 10 = 7. Because 50 is a
// multiple of 10, a child and its parent share one schema file.
constexpr int kSchemas = 10;
constexpr int kParents = 50;
constexpr int kRulesets = 500;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before anything reads it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The numbered note property makes the ten texts differ, so they are ten distinct schemas and not
// copies of one. The raw string stops inside the property name, and the second one supplies its
// closing quote.
std::string schema(int i) {
  return R"({"Order": {"type": "object", "properties": {"id": {"type": "string"}, "total": {"type": "number"},
  "lines": {"type": "array", "items": {"type": "object", "properties": {"qty": {"type": "number"}}}},
  "note)" +
         std::to_string(i) + R"(": {"type": "string"}}}})";
}

// Parameters, rule ids, finding codes and message keys all carry the ruleset's number, so a
// child's own entries never share a name with those of the parent it extends.
std::string ruleset(int i) {
  const bool parent = i < kParents;
  const std::string n = std::to_string(i);
  std::string doc = "quorvane: 1.0.0\nkind: RuleSet\nmetadata:\n  id: acme.r" + n +
                    "\n  version: 1.0.0\n  title: Ruleset " + n + "\nscope:\n  - level: org\n    id: acme\n";
  if (!parent) {
    doc += "  - level: team\n    id: t" + n + "\nextends:\n  - ruleset: acme.r" + std::to_string(i % kParents) +
           "\n    version: ^1.0.0\n";
  }
  doc += "entities:\n  Order:\n    schema:\n      $ref: schema" + std::to_string(i % kSchemas) +
         ".json#/Order\nparams:\n  limit" + n + ":\n    type: number\n    default: 100\nrules:\n";
  // The limit is the parameter's default of 100, so the golden tests' totals of 5 and 500 fall on
  // either side of it.
  doc += "  - id: r" + n +
         ".total\n    kind: validation\n    target: {entity: Order, field: /total}\n"
         "    operations: [create]\n    assert: {op: lte, args: [{var: data.total}, {var: params.limit" +
         n + "}]}\n    severity: error\n    finding: {code: T-" + n + ", message: m" + n + "}\n";
  // This rule runs for each element of lines, with item bound to the element: qty 1 satisfies it
  // and qty 0 does not.
  doc += "  - id: r" + n +
         ".qty\n    kind: validation\n    forEach: /lines\n"
         "    target: {entity: Order, field: /qty}\n    operations: [create]\n"
         "    assert: {op: gt, args: [{var: item.qty}, 0]}\n    severity: error\n"
         "    finding: {code: Q-" +
         n + ", message: q" + n + "}\n";
  doc += "messages:\n  en:\n    m" + n + ": \"Total above limit\"\n    q" + n + ": \"Quantity\"\n";
  doc +=
      "tests:\n  - name: passes\n    entity: Order\n    operation: create\n    given:\n"
      "      data: {total: 5, lines: [{qty: 1}]}\n    expect:\n      decision: allow\n      findings: []\n";
  doc +=
      "  - name: denied\n    entity: Order\n    operation: create\n    given:\n"
      "      data: {total: 500, lines: [{qty: 0}]}\n    expect:\n      decision: deny\n"
      "      findings: [{rule: r" +
      n + ".total}, {rule: r" + n + ".qty}";
  // A child also runs the two rules of its parent, so its denied test expects four findings, its
  // own first: for ruleset 137 r137.total, r137.qty, r37.total and r37.qty. A parent expects just
  // its own two.
  if (!parent) {
    const std::string p = std::to_string(i % kParents);
    doc += ", {rule: r" + p + ".total}, {rule: r" + p + ".qty}";
  }
  doc += "]\n";
  return doc;
}

// Callback for nftw. remove() deletes files and empty directories alike, and a non-zero result
// ends the walk.
int removeOne(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

struct Project {
  std::string dir;
  std::vector<std::string> files;

  Project() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/quor-bench-check-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    for (int i = 0; i < kSchemas; ++i) writeFile(dir + "/schema" + std::to_string(i) + ".json", schema(i));
    for (int i = 0; i < kRulesets; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/r%03d.ruleset.yaml", i);
      files.push_back(dir + name);
      writeFile(files.back(), ruleset(i));
    }
  }
  // FTW_DEPTH visits the contents before the directory, which could not be removed while it still
  // held files. FTW_PHYS keeps the walk from following symbolic links.
  ~Project() { ::nftw(dir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS); }
};

void BM_CheckProject(benchmark::State& state) {
  Project project;
  auto out = std::make_shared<quor::cli::StringOut>();
  auto err = std::make_shared<quor::cli::StringOut>();
  quor::cli::Cli cli("quor", std::make_shared<quor::cli::StringIn>(""), out, err);
  double totalMs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    out->clear();
    // A new Pipeline for each iteration keeps one iteration from profiting from what an earlier
    // Pipeline object had stored.
    quor::cli::Pipeline pipeline(cli);
    int status = pipeline.check(project.files, false, false);
    if (status != 0) {
      // The first lines that are not a passing report.
      std::string bad, line;
      std::istringstream lines(out->str() + err->str());
      // Passing report lines are filtered out. The 2000-character limit is tested before a line is
      // added, so the last one may run past it.
      while (std::getline(lines, line) && bad.size() < 2000) {
        if (line.rfind("acme.", 0) != 0 && line != "  2 golden tests, 0 failed") bad += line + "\n";
      }
      state.SkipWithError(("the generated project does not pass:\n" + bad).c_str());
      break;
    }
    benchmark::DoNotOptimize(out->str().size());
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  if (state.iterations() > 0) {
    // For example, 1000 ms over 2 iterations is 500 ms a run, or 1 ms for each of the 500
    // rulesets.
    state.counters["ms_per_ruleset"] = totalMs / static_cast<double>(state.iterations()) / kRulesets;
  }
}
BENCHMARK(BM_CheckProject)->Unit(benchmark::kMillisecond);

}  // namespace
