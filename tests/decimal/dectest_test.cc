// The decimal type against the public decTest cases for 34-digit decimals
// (the dq* files of the General Decimal Arithmetic test cases).
//
// Those files run in the decQuad context: precision 34, half even (with some
// sections in other rounding modes), Emax 6144, Emin -6143, clamping. Ours is
// precision 34, half even, Emax 999999, Emin -999999, no specials. A case runs
// when its expected value does not depend on the difference:
// - results that overflow or underflow at the suite's limits are skipped
//   (they are finite, or not rounded, for us); exact subnormal and clamped
//   results keep their value and run;
// - sections in another rounding mode run when the result is exact;
// - NaN, Infinity and sNaN operands have no form here and are skipped;
//   an invalid operation on finite operands must be our "overflowed".
// Only values are compared (our text has no exponent and no trailing zeros):
// cmp() == 0 against the expected text, and toString() equal to the
// expected text's toString().
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/decimal/decimal.h"
#include "support.h"

namespace quorvane {
namespace {

struct Context {
  int precision = 0;
  std::string rounding;
};

struct Case {
  std::string file, id, op;
  std::vector<std::string> args;
  std::string result;
  std::set<std::string> conditions;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits a decTest line into tokens: quotes (' or ", doubled inside to stand
// for themselves) group a token; "--" outside quotes starts a comment.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') break;
    std::string t;
    if (c == '\'' || c == '"') {
      char q = c;
      ++i;
      while (i < line.size()) {
        if (line[i] == q) {
          if (i + 1 < line.size() && line[i + 1] == q) {
            t += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t += line[i++];
      }
      out.push_back(t);
      continue;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t += line[i++];
    out.push_back(t);
  }
  return out;
}

bool isSpecial(const std::string& s) {
  std::string l = lower(s);
  if (!l.empty() && (l[0] == '+' || l[0] == '-')) l.erase(0, 1);
  return l.rfind("nan", 0) == 0 || l.rfind("snan", 0) == 0 || l.rfind("inf", 0) == 0;
}

// decTest numbers may carry a leading "+", which the JSON grammar (and so our
// reader) does not have.
std::optional<Decimal> parseNumber(std::string s) {
  if (!s.empty() && s[0] == '+') {
    if (s.size() > 1 && (s[1] == '-' || s[1] == '+')) return std::nullopt;
    s.erase(0, 1);
  }
  return Decimal::parse(s);
}

// Whether a finite value is a decQuad as written: at most 34 digits inside
// the format's exponent range (else the suite's format rounds it on input).
bool isQuad(const Decimal& d) {
  if (d.digits() > 34) return false;
  return d.exp() >= -6176 && (d.isZero() ? d.exp() <= 6111 : d.adjusted() <= 6144);
}

const std::set<std::string> kConversions = {"tosci", "toeng", "apply"};
const std::set<std::string> kBinary = {"add",      "subtract", "multiply", "divide", "remainder",
                                       "quantize", "compare",  "max",      "min"};
const std::set<std::string> kUnary = {"abs", "minus", "plus", "tointegralx", "tointegral"};

// Cases where the decimal type deliberately gives another value than the
// suite: none so far. id -> reason.
const std::map<std::string, std::string>& knownDifferences() {
  static const std::map<std::string, std::string> m = {};
  return m;
}

struct Tally {
  int ran = 0;
  int ranOtherRounding = 0;
  int wantOverflowed = 0;  // invalid operations on finite operands
  int wantRefused = 0;     // texts the reader must refuse
  std::map<std::string, int> perFile;
  std::map<std::string, int> skipped;
  std::vector<std::string> known;
  int failures = 0;
};

// Why a case is not run, or empty when it runs.
std::string skipReason(const Context& ctx, const Case& c) {
  if (ctx.precision != 34) return "precision other than 34";
  if (!kConversions.count(c.op) && !kBinary.count(c.op) && !kUnary.count(c.op))
    return "operation without a counterpart (" + c.op + ")";
  for (const std::string& a : c.args)
    if (!a.empty() && a[0] == '#') return "operand in the encoded (#) form";
  if (!c.result.empty() && c.result[0] == '#') return "result in the encoded (#) form";
  if (!kConversions.count(c.op)) {
    for (const std::string& a : c.args)
      if (isSpecial(a)) return "NaN, Infinity or sNaN operand";
  }
  if (c.conditions.count("division_by_zero") || c.conditions.count("division_undefined"))
    return "zero divisor (callers refuse it before the arithmetic)";
  if (c.conditions.count("overflow")) return "overflow at the suite's Emax 6144 (a finite result for us)";
  if (c.conditions.count("underflow"))
    return "underflow at the suite's Emin -6143 (our subnormal range starts at 10^-999999)";
  bool invalid = c.conditions.count("invalid_operation") || c.conditions.count("division_impossible");
  if (isSpecial(c.result) && !invalid && !kConversions.count(c.op)) return "NaN or Infinity result";
  if (ctx.rounding != "half_even" && c.conditions.count("inexact"))
    return "rounding mode other than half_even, inexact result";
  if (kConversions.count(c.op)) {
    if (c.conditions.count("conversion_syntax") || isSpecial(c.result)) return "";
    if (c.conditions.count("rounded")) return "conversion rounded to the decQuad format (our reader is exact)";
    if (!parseNumber(c.args[0])) return "number text our reader does not take (Infinity, NaN, no digit after e)";
    return "";
  }
  for (const std::string& a : c.args) {
    std::optional<Decimal> d = parseNumber(a);
    if (!d) return "operand text our reader does not take";
    if (!isQuad(*d)) return "operand outside the decQuad format (rounded on input)";
  }
  return "";
}

// Runs one case; returns an error text or empty on success.
std::string runCase(const Case& c) {
  if (kConversions.count(c.op)) {
    std::optional<Decimal> d = parseNumber(c.args[0]);
    // A text the suite refuses, or reads as NaN or Infinity, is no number here.
    if (c.conditions.count("conversion_syntax") || isSpecial(c.result)) {
      return d ? "accepted " + c.args[0] + " as " + d->toString() : "";
    }
    std::optional<Decimal> want = parseNumber(c.result);
    if (!d || !want) return "cannot read operand or result";
    if (cmp(*d, *want) != 0 || d->toString() != want->toString())
      return "got " + d->toString() + ", want " + want->toString();
    return "";
  }
  std::vector<Decimal> a;
  for (const std::string& s : c.args) a.push_back(*parseNumber(s));
  bool wantFail = c.conditions.count("invalid_operation") || c.conditions.count("division_impossible");
  if (c.op == "compare") {
    int got = cmp(a[0], a[1]);
    std::optional<Decimal> want = parseNumber(c.result);
    if (!want) return "cannot read result";
    int w = cmp(*want, Decimal());
    return got == w ? "" : "got " + std::to_string(got) + ", want " + std::to_string(w);
  }
  Decimal out;
  bool ok = false;
  if (c.op == "add") ok = add(a[0], a[1], out);
  if (c.op == "subtract") ok = sub(a[0], a[1], out);
  if (c.op == "multiply") ok = mul(a[0], a[1], out);
  if (c.op == "divide") ok = div(a[0], a[1], out);
  if (c.op == "remainder") ok = rem(a[0], a[1], out);
  if (c.op == "quantize") ok = quantize(a[0], -a[1].exp(), out);
  // The operations below are not the type's own; they check its parts:
  // fix (rounding to the context), negate, cmp and rescale.
  if (c.op == "abs") ok = (a[0].neg() ? a[0].negate() : a[0]).fix(out);
  if (c.op == "minus") ok = a[0].negate().fix(out);
  if (c.op == "plus") ok = a[0].fix(out);
  if (c.op == "max") ok = (cmp(a[0], a[1]) >= 0 ? a[0] : a[1]).fix(out);
  if (c.op == "min") ok = (cmp(a[0], a[1]) <= 0 ? a[0] : a[1]).fix(out);
  if (c.op == "tointegralx" || c.op == "tointegral") {
    out = a[0].exp() >= 0 ? a[0] : a[0].rescale(0);
    ok = true;
  }
  if (wantFail) return ok ? "got " + out.toString() + ", want overflowed" : "";
  if (!ok) return "overflowed, want " + c.result;
  std::optional<Decimal> want = parseNumber(c.result);
  if (!want) return "cannot read result " + c.result;
  if (cmp(out, *want) != 0 || out.toString() != want->toString())
    return "got " + out.toString() + ", want " + want->toString();
  return "";
}

std::vector<std::string> dqFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("dq", 0) == 0 && n.size() > 8 && n.substr(n.size() - 8) == ".decTest") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void runFile(const std::string& dir, const std::string& name, Tally& t) {
  std::optional<std::string> text = quortest::readFile(dir + "/" + name);
  ASSERT_TRUE(text.has_value()) << name;
  Context ctx;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> tok = tokens(line);
    if (tok.empty()) continue;
    auto arrow = std::find(tok.begin(), tok.end(), "->");
    if (arrow == tok.end()) {
      if (tok[0].back() == ':' && tok.size() >= 2) {
        std::string key = lower(tok[0].substr(0, tok[0].size() - 1));
        if (key == "precision") ctx.precision = std::stoi(tok[1]);
        if (key == "rounding") ctx.rounding = lower(tok[1]);
      }
      continue;
    }
    Case c;
    c.file = name;
    c.id = tok[0];
    c.op = lower(tok[1]);
    c.args.assign(tok.begin() + 2, arrow);
    if (arrow + 1 != tok.end()) c.result = *(arrow + 1);
    for (auto it = arrow + 2; it < tok.end(); ++it) c.conditions.insert(lower(*it));

    std::string why = skipReason(ctx, c);
    if (!why.empty()) {
      t.skipped[why]++;
      continue;
    }
    std::string err = runCase(c);
    auto known = knownDifferences().find(c.id);
    if (known != knownDifferences().end()) {
      t.known.push_back(c.id + ": " + known->second + (err.empty() ? " (now matches)" : ""));
      continue;
    }
    t.perFile[name]++;
    if (c.conditions.count("invalid_operation") || c.conditions.count("division_impossible")) {
      (kConversions.count(c.op) ? t.wantRefused : t.wantOverflowed)++;
    }
    if (c.conditions.count("conversion_syntax") || (kConversions.count(c.op) && isSpecial(c.result))) {
      if (!c.conditions.count("invalid_operation")) t.wantRefused++;
    }
    if (ctx.rounding == "half_even") {
      t.ran++;
    } else {
      t.ranOtherRounding++;
    }
    if (!err.empty() && ++t.failures <= 60) {
      std::string args;
      for (const std::string& a : c.args) args += " " + a;
      ADD_FAILURE() << name << " " << c.id << " " << c.op << args << " -> " << c.result << ": " << err;
    }
  }
}

TEST(DecTestSuite, QuadCasesMatchAtOurContext) {
  std::string suites = quortest::suitesDir();
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  std::string dir = suites + "/dectest";
  std::vector<std::string> files = dqFiles(dir);
  if (files.empty()) GTEST_SKIP() << "no dq*.decTest files in " << dir << ": decTest cases not run";
  Tally t;
  for (const std::string& f : files) runFile(dir, f, t);
  EXPECT_EQ(t.failures, 0);

  std::cout << "decTest (" << files.size() << " dq files): ran " << t.ran << " at half_even, " << t.ranOtherRounding
            << " exact cases in other rounding modes; failures " << t.failures << "\n";
  std::cout << "  of these, " << t.wantOverflowed << " invalid operations that must be \"overflowed\" and "
            << t.wantRefused << " texts the reader must refuse\n  per file:";
  for (const auto& [f, n] : t.perFile) std::cout << " " << f.substr(2, f.size() - 10) << " " << n;
  std::cout << "\n";
  int skipped = 0;
  for (const auto& [why, n] : t.skipped) skipped += n;
  std::cout << "  skipped " << skipped << ":\n";
  for (const auto& [why, n] : t.skipped) std::cout << "    " << n << "  " << why << "\n";
  std::cout << "  known differences " << t.known.size() << (t.known.empty() ? "" : ":") << "\n";
  for (const std::string& k : t.known) std::cout << "    " << k << "\n";
}

}  // namespace
}  // namespace quorvane
