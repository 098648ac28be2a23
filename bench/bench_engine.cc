// The engine protocol's hot path: `evaluate` lines against the reference
// ruleset of bench/data, kept by id (the usual case: the manifest is
// compiled once and cached on the RuleSet) or sent inline as a bundle with
// every request (read and compiled anew each time). Items are lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "quorvane/engine/engine.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/manifest.h"

namespace {

using namespace quorvane;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::abort();
}

// The reference files sit next to this source file.
std::string readData(const std::string& name) {
  std::string self = __FILE__;
  std::string path = self.substr(0, self.rfind('/')) + "/data/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The data file as compact JSON text (one line).
std::string compactData(const std::string& name) {
  StatusOr<Value> v = ParseJSON(readData(name));
  if (!v.ok()) die(name + ": " + v.status().text());
  StatusOr<std::string> text = Marshal(*v);
  if (!text.ok()) die(name + ": " + text.status().text());
  return *text;
}

struct Lines {
  std::string load;            // load of the reference bundle
  std::string evaluateKept;    // evaluate by ruleset id
  std::string evaluateInline;  // evaluate with the bundle inline
};

const Lines& lines() {
  static const Lines l = [] {
    Engine engine("bench", Operators());
    std::string compiled =
        engine.HandleLine(R"({"command":"compile","document":)" + compactData("reference.ruleset.json") + "}");
    const std::string prefix = R"({"ok":true,"result":)";
    if (compiled.rfind(prefix, 0) != 0) die("compile: " + compiled.substr(0, 300));
    std::string bundle = compiled.substr(prefix.size(), compiled.size() - prefix.size() - 1);
    std::string request = compactData("reference.request.json");
    Lines out;
    out.load = R"({"command":"load","bundle":)" + bundle + "}";
    out.evaluateKept = R"({"id":1,"command":"evaluate","ruleset":"bench.orders","request":)" + request + "}\n";
    out.evaluateInline = R"({"id":1,"command":"evaluate","bundle":)" + bundle + R"(,"request":)" + request + "}\n";
    return out;
  }();
  return l;
}

// An Engine with the reference ruleset kept, its answer checked once (this
// also compiles the manifest into the RuleSet's cache).
Engine& loadedEngine() {
  static Engine engine = [] {
    Engine e("bench", Operators());
    std::string loaded = e.HandleLine(lines().load);
    if (loaded.find(R"("ok":true)") == std::string::npos) die("load: " + loaded);
    std::string first = e.HandleLine(lines().evaluateKept);
    if (first.find(R"("decision":"allow")") == std::string::npos ||
        first.find(R"("name":"order.confirmed")") == std::string::npos)
      die("unexpected reference answer: " + first);
    return e;
  }();
  return engine;
}

void BM_EvaluateLineKept(benchmark::State& state) {
  Engine& engine = loadedEngine();
  const std::string& line = lines().evaluateKept;
  for (auto _ : state) {
    std::string answer = engine.HandleLine(line);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateLineKept);

void BM_EvaluateLineInlineBundle(benchmark::State& state) {
  Engine engine("bench", Operators());
  const std::string& line = lines().evaluateInline;
  for (auto _ : state) {
    std::string answer = engine.HandleLine(line);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateLineInlineBundle);

// The whole loop: 10000 lines per iteration read from memory in 64 KiB
// reads, each answer handed to a writer that drops it.
void BM_ServeKept(benchmark::State& state) {
  Engine& engine = loadedEngine();
  constexpr int kLines = 10000;
  std::string input;
  for (int i = 0; i < kLines; ++i) input += lines().evaluateKept;
  size_t written = 0;
  for (auto _ : state) {
    size_t pos = 0;
    Status st = engine.Serve(
        [&](char* buf, size_t n) -> StatusOr<size_t> {
          size_t k = std::min(n, input.size() - pos);
          std::memcpy(buf, input.data() + pos, k);
          pos += k;
          return k;
        },
        [&](std::string_view text) -> Status {
          written += text.size();
          return Status::Ok();
        });
    if (!st.ok()) die(st.text());
  }
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ServeKept)->Unit(benchmark::kMillisecond);

// The frame alone: a `version` line.
void BM_VersionLine(benchmark::State& state) {
  Engine engine("bench", Operators());
  const std::string line = R"({"id":1,"command":"version"})"
                           "\n";
  for (auto _ : state) {
    std::string answer = engine.HandleLine(line);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VersionLine);

}  // namespace
