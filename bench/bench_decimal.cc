// The decimal operations the interpreter runs most: add, multiply and divide
// on money-sized values (the 128-bit path), on 34-digit operands (where the
// product and the widened dividend no longer fit 128 bits), and the text
// conversions at either end.
#include <benchmark/benchmark.h>

#include <string>

#include "quorvane/decimal/decimal.h"

namespace {

using quorvane::Decimal;

// The parse result is dereferenced without a test, so pass only literals that are valid decimals.
Decimal D(const char* s) { return *Decimal::parse(s); }

struct Operands {
  Decimal x, y;
};

Operands money() { return {D("1234.56"), D("19.99")}; }
// Both operands have 34 digits, but 24 and 27 of them are fraction digits, so an addition has to
// align them first. The exact sum needs 10 + 27 = 37 digits, more than either operand has.
Operands wide() { return {D("1234567890.123456789012345678901234"), D("9876543.210987654321098765432109876")}; }

// The operation is a template argument, so each instantiation calls a known function and not a
// pointer read at run time. Both the flag and the result are passed to DoNotOptimize, so the work
// cannot be dropped as unused.
template <bool (*Op)(const Decimal&, const Decimal&, Decimal&)>
void run(benchmark::State& state, const Operands& o) {
  Decimal out;
  for (auto _ : state) {
    bool ok = Op(o.x, o.y, out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
}

void BM_AddMoney(benchmark::State& s) { run<quorvane::add>(s, money()); }
void BM_MulMoney(benchmark::State& s) { run<quorvane::mul>(s, money()); }
void BM_DivMoney(benchmark::State& s) { run<quorvane::div>(s, money()); }
void BM_Add34(benchmark::State& s) { run<quorvane::add>(s, wide()); }
void BM_Mul34(benchmark::State& s) { run<quorvane::mul>(s, wide()); }
void BM_Div34(benchmark::State& s) { run<quorvane::div>(s, wide()); }
BENCHMARK(BM_AddMoney);
BENCHMARK(BM_MulMoney);
BENCHMARK(BM_DivMoney);
BENCHMARK(BM_Add34);
BENCHMARK(BM_Mul34);
BENCHMARK(BM_Div34);

// 1 + 1e-999999: the sticky digit keeps this as cheap as an ordinary add.
void BM_AddFarApart(benchmark::State& state) { run<quorvane::add>(state, {D("1"), D("1e-999999")}); }
BENCHMARK(BM_AddFarApart);

void BM_Cmp(benchmark::State& state) {
  // The two texts denote the same value with different numbers of fraction digits, so the
  // comparison is of equal values written differently.
  Decimal x = D("1234.50"), y = D("1234.5");
  for (auto _ : state) benchmark::DoNotOptimize(quorvane::cmp(x, y));
}
BENCHMARK(BM_Cmp);

void BM_Quantize2(benchmark::State& state) {
  // Ten fraction digits against the 2 asked for, so the call has digits to drop and does more than
  // copy its input.
  Decimal x = D("61.7283950617"), out;
  for (auto _ : state) {
    bool ok = quorvane::quantize(x, 2, out);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Quantize2);

void BM_ParseMoney(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse("1234.56"));
}
BENCHMARK(BM_ParseMoney);

void BM_Parse34(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse("1234567890.123456789012345678901234"));
}
BENCHMARK(BM_Parse34);

void BM_StringMoney(benchmark::State& state) {
  Decimal x = D("1234.50");
  std::string out;
  for (auto _ : state) {
    // appendTo adds to the string, so without this the text would grow with every iteration.
    // Clearing normally keeps the capacity, which leaves repeated allocation out of the figure.
    out.clear();
    x.appendTo(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_StringMoney);

void BM_String34(benchmark::State& state) {
  // The text has 35 characters, too long for the inline buffer of the common standard libraries.
  // Reusing one string keeps that allocation to the first pass.
  Decimal x = D("1234567890.123456789012345678901234");
  std::string out;
  for (auto _ : state) {
    out.clear();
    x.appendTo(out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_String34);

}  // namespace
