// The evaluator's hot path: one request against the reference ruleset of
// bench/data (compute, state, validation with localized messages, one
// action). The time is per evaluation, with the manifest compiled once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "quorvane/evaluate/evaluate.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/manifest.h"

namespace {

using namespace quorvane;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::abort();
}

// The reference files sit next to this source file.
Value readData(const std::string& name) {
  std::string self = __FILE__;
  std::string path = self.substr(0, self.rfind('/')) + "/data/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  StatusOr<Value> v = ParseJSON(text.str());
  if (!v.ok()) die(path + ": " + v.status().text());
  StatusOr<Value> n = normalize(*v);
  if (!n.ok()) die(path + ": " + n.status().text());
  return *n;
}

struct Reference {
  RuleSet ruleset;
  Object manifest;
  Value request;
};

const Reference& reference() {
  static const Reference ref = [] {
    StatusOr<RuleSet> rs = Load(readData("reference.ruleset.json"), Loading());
    if (!rs.ok()) die("reference ruleset: " + rs.status().text());
    StatusOr<Object> m = rs->Manifest("server");
    if (!m.ok()) die(m.status().text());
    Reference r{*rs, *m, readData("reference.request.json")};
    StatusOr<Result> first = Evaluate(r.ruleset, r.request, "", nullptr);
    if (!first.ok()) die(first.status().text());
    if (first->decision != "allow" || first->commands.size() != 1 || first->findings.size() != 1)
      die("unexpected reference result: " + first->MarshalJSON().value());
    return r;
  }();
  return ref;
}

// The public entry point: normalizes a copy of the request, then evaluates.
void BM_Evaluate(benchmark::State& state) {
  const Reference& ref = reference();
  for (auto _ : state) {
    StatusOr<Result> r = Evaluate(ref.ruleset, ref.request, "", nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Evaluate);

// The driver as the engine calls it, on a copy of the request (compute rules
// write into its data, so each iteration needs a fresh one); the copy is
// measured on its own below.
void BM_EvaluateDriver(benchmark::State& state) {
  const Reference& ref = reference();
  const auto compiled = keptCompiledManifest(ref.ruleset, ref.manifest);
  for (auto _ : state) {
    Value request = clone(ref.request);
    StatusOr<Result> r = evaluateCompiled(*compiled, request, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EvaluateDriver);

// The engine's path: a fresh copy of the request evaluated with its answer
// written as JSON into a reused string, the manifest compiled once (the
// RuleSet keeps it). The copy is part of the figure, as it is in the engine.
void BM_EvaluateJSON(benchmark::State& state) {
  const Reference& ref = reference();
  const auto compiled = keptCompiledManifest(ref.ruleset, ref.manifest);
  std::string out;
  for (auto _ : state) {
    Value request = clone(ref.request);
    out.clear();
    Status s = evaluateJSON(*compiled, request, nullptr, false, out);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EvaluateJSON);

void BM_CloneRequest(benchmark::State& state) {
  const Reference& ref = reference();
  for (auto _ : state) {
    Value request = clone(ref.request);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(BM_CloneRequest);

// The result as the engine writes it: its ordered object, compact text.
void BM_ResultJSON(benchmark::State& state) {
  const Reference& ref = reference();
  StatusOr<Result> r = Evaluate(ref.ruleset, ref.request, "", nullptr);
  for (auto _ : state) {
    std::string text;
    appendValue(text, Value(r->jsonValue()), "", 0);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ResultJSON);

// Compiling the manifest, which the slot of the RuleSet saves every request.
void BM_CompileManifest(benchmark::State& state) {
  const Reference& ref = reference();
  for (auto _ : state) {
    auto cm = compileManifestAnew(ref.manifest);
    benchmark::DoNotOptimize(cm);
  }
}
BENCHMARK(BM_CompileManifest);

}  // namespace
