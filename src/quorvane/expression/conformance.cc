// The custom operators the program supplies itself: those the conformance
// suite calls. They receive host values and return host values or errors,
// like any host's operators.
#include "quorvane/base/utf8.h"
#include "quorvane/expression/host.h"

namespace quorvane {
namespace {

// The argument when the list holds exactly one, else "%s takes one argument".
// In place, not copied: a text may be long.
StatusOr<const HostValue*> singleArgument(std::string_view name, const std::vector<HostValue>& args) {
  if (args.size() != 1) return Status::Plain(std::string(name) + " takes one argument");
  return &args[0];
}

StatusOr<HostValue> luhnCheck(const std::vector<HostValue>& args) {
  StatusOr<const HostValue*> arg = singleArgument("x-luhn", args);
  if (!arg.ok()) return arg.status();
  if (!(*arg)->isString()) return HostValue(false);
  const std::string& s = (*arg)->asString();
  if (s.size() < 2) return HostValue(false);
  int sum = 0;
  for (size_t pos = 0; pos < s.size(); ++pos) {
    char c = s[s.size() - 1 - pos];
    if (c < '0' || c > '9') return HostValue(false);
    int d = c - '0';
    if (pos % 2 == 1) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
  }
  return HostValue(sum % 10 == 0);
}

StatusOr<HostValue> testReverse(const std::vector<HostValue>& args) {
  StatusOr<const HostValue*> arg = singleArgument("x-test-reverse", args);
  if (!arg.ok() || !(*arg)->isString()) return Status::Plain("x-test-reverse expects a string");
  const std::string& s = (*arg)->asString();
  std::vector<char32_t> cps = utf8::codePoints(s);
  std::string out;
  out.reserve(s.size());
  for (auto it = cps.rbegin(); it != cps.rend(); ++it) utf8::append(out, *it);
  return HostValue(std::move(out));
}

StatusOr<HostValue> testSum(const std::vector<HostValue>& args) {
  double sum = 0;
  for (const HostValue& a : args) {
    if (!a.isNumber()) return Status::Plain("x-test-sum expects numbers");
    sum += a.number();
  }
  return HostValue(sum);
}

}  // namespace

Operators ConformanceOperators() {
  Operators ops;
  ops.emplace("x-luhn", luhnCheck);
  ops.emplace("x-test-reverse", testReverse);
  ops.emplace("x-test-sum", testSum);
  return ops;
}

}  // namespace quorvane
