// The request path of the engine: read a typical 400-byte request line,
// normalize it and write it back compactly.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvane/json/json.h"

namespace {

// The adjacent raw strings join into one line without line feeds. It mixes nested objects, an
// array, a null and decimals with trailing zeros such as 19.90 and 5.00.
const std::string kLine =
    R"({"cmd":"evaluate","id":"r-1001","ruleset":"acme.orders","channel":"server",)"
    R"("request":{"entity":"Order","operation":"create","locale":"de-DE",)"
    R"("data":{"id":"ord-1001","customer":{"id":"c-42","tier":"gold","country":"DE"},)"
    R"("currency":"EUR","items":[{"sku":"A-1","qty":2,"price":19.90},)"
    R"({"sku":"B-7","qty":1,"price":5.00}],"shipping":4.90,"coupon":null},)"
    R"("actor":{"id":"u-7","roles":["clerk"]},"ctx":{"channel":"web","ts":"2026-01-01T10:00:00Z"}}})";

void BM_ParseNormalizeWrite(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    auto v = quorvane::ParseJSON(kLine);
    auto n = quorvane::normalize(*v);
    // appendValue adds to the string, so it is emptied for each pass, while its capacity is
    // normally kept.
    out.clear();
    quorvane::appendValue(out, *n, "", 0);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the bytes read, not those written back, so the throughput compares directly with
  // BM_Parse.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
  state.SetLabel(std::to_string(kLine.size()) + "-byte line");
}
BENCHMARK(BM_ParseNormalizeWrite);

// Parsing alone on the same line. Subtracting this time from that of BM_ParseNormalizeWrite leaves
// roughly the cost of normalizing and writing.
void BM_Parse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = quorvane::ParseJSON(kLine);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(BM_Parse);

}  // namespace
