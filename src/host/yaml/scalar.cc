// The patterns are the two schemas' resolution rules, compiled once. Most
// plain scalars of a ruleset are words, and a pattern costs far more than the
// rest of the reading: so keyword tables and the first character decide
// those, plain integers and decimal fractions are recognised by a scan, and
// only texts that may still be other numbers or timestamps are matched
// against the patterns. Integers go through GMP so that a literal of any
// length is read exactly and in sub-quadratic time; base-60 literals are
// folded by halves for the same reason. Doubles are read with strtod in the
// C locale (correctly rounded, overflow gives an infinity).
#include "host/yaml/scalar.h"
#include "quorvane/base/text.h"
#include "quorvane/pattern/regex.h"

#include <gmp.h>
#include <locale.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace quor::host {
namespace {

struct Patterns {
  static RE2::Options options() { return quorvane::regexOptions(); }
  RE2 coreNull{"^(?:~|null|Null|NULL|)$", options()};
  RE2 coreBool{"^(?:true|True|TRUE|false|False|FALSE)$", options()};
  RE2 coreInt{"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$", options()};
  RE2 coreFloat{
      R"(^(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)",
      options()};
  RE2 oldBool{"^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$", options()};
  RE2 oldFloat{
      R"(^(?:[-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$)",
      options()};
  RE2 oldInt{
      R"(^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$)",
      options()};
  RE2 oldTimestamp{
      "^(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
      "(?:[Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?"
      "(?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)$",
      options()};

  // Every character that any pattern can match: the characters written in
  // the pattern texts, with the ranges of bracket expressions expanded. A
  // text with any other character matches no pattern. (An over-estimate is
  // harmless; it only lets more texts reach the patterns.)
  bool alphabet[256] = {};
  void learn(std::string_view source) {
    bool inBracket = false;
    for (size_t i = 0; i < source.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(source[i]);
      if (c == '\\' && i + 1 < source.size()) {
        char e = source[++i];
        alphabet[static_cast<unsigned char>(e == 't' ? '\t' : e)] = true;
        continue;
      }
      if (c == '[') inBracket = true;
      else if (c == ']') inBracket = false;
      if (inBracket && i + 2 < source.size() && source[i + 1] == '-' && source[i + 2] != ']') {
        for (unsigned x = c; x <= static_cast<unsigned char>(source[i + 2]); ++x) alphabet[x] = true;
      }
      alphabet[c] = true;
    }
  }
  Patterns() {
    for (const RE2* re : {&coreNull, &coreBool, &coreInt, &coreFloat, &oldBool, &oldFloat, &oldInt, &oldTimestamp})
      learn(re->pattern());
  }
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool matches(const RE2& re, std::string_view text) { return RE2::FullMatch(text, re); }

// What a plain scalar is to each schema, before its value is read. The
// patterns decide it; the fast path below decides most texts without them.
enum class CoreForm : uint8_t { Null, Bool, Int, Float, Str };
enum class OldForm : uint8_t { Bool, Float, Int, Merge, Null, Timestamp, Value, Str };

// The schemas' resolution rules as written: each pattern in turn, the first
// match deciding.
CoreForm coreFormByPatterns(std::string_view text) {
  const Patterns& p = patterns();
  if (matches(p.coreNull, text)) return CoreForm::Null;
  if (matches(p.coreBool, text)) return CoreForm::Bool;
  if (matches(p.coreInt, text)) return CoreForm::Int;
  if (matches(p.coreFloat, text)) return CoreForm::Float;
  return CoreForm::Str;
}

OldForm oldFormByPatterns(std::string_view text) {
  const Patterns& p = patterns();
  if (matches(p.oldBool, text)) return OldForm::Bool;
  if (matches(p.oldFloat, text)) return OldForm::Float;
  if (matches(p.oldInt, text)) return OldForm::Int;
  if (text == "<<") return OldForm::Merge;
  if (matches(p.coreNull, text)) return OldForm::Null;
  if (matches(p.oldTimestamp, text)) return OldForm::Timestamp;
  if (text == "=") return OldForm::Value;
  return OldForm::Str;
}

// The fast path. Every number, infinity, NaN and timestamp alternative of
// both schemas begins with a digit, a sign or a point; so a text that begins
// otherwise is a keyword of the exact tables below or a string, and no
// pattern need look at it. Of the texts that do begin so, the shapes most
// rulesets hold (integers, decimal numbers, dates, versions with several
// points) are decided here too; only the rest reach the patterns.

// The null and boolean keywords, exactly as the patterns spell them (the
// empty text is null to both schemas).
bool nullWord(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }
bool coreBoolWord(std::string_view t) {
  return t == "true" || t == "True" || t == "TRUE" || t == "false" || t == "False" || t == "FALSE";
}
bool oldBoolWord(std::string_view t) {
  switch (t.size()) {
    case 2: return t == "no" || t == "No" || t == "NO" || t == "on" || t == "On" || t == "ON";
    case 3: return t == "yes" || t == "Yes" || t == "YES" || t == "off" || t == "Off" || t == "OFF";
    default: return coreBoolWord(t);
  }
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool numberStart(char c) { return digit(c) || c == '-' || c == '+' || c == '.'; }

struct Forms {
  CoreForm core;
  OldForm old;
};

// The forms of a text that begins with a digit, a sign or a point, for the
// shapes decided without the patterns; nullopt for the patterns to decide.
std::optional<Forms> shapeForms(std::string_view t) {
  // [-+]?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  size_t whole = i;
  while (i < t.size() && digit(t[i])) ++i;
  bool digits = i > whole, point = false, exponent = false, exponentSign = false;
  if (digits && i < t.size() && t[i] == '.') {
    point = true;
    while (++i < t.size() && digit(t[i])) {
    }
  }
  if (digits && i + 1 < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t e = i + 1;
    if (t[e] == '-' || t[e] == '+') exponentSign = true, ++e;
    size_t end = e;
    while (end < t.size() && digit(t[end])) ++end;
    if (end > e && end == t.size()) exponent = true, i = end;
  }
  if (digits && i == t.size()) {
    if (!point && !exponent) {
      // An integer to the core schema. YAML 1.1 reads decimals without a
      // leading zero, zero itself, and octal digits after a leading zero;
      // any other digits after a leading zero (08) are a string to it.
      std::string_view d = t.substr(whole);
      bool octal = d.size() > 1 && d[0] == '0';
      for (size_t k = 1; octal && k < d.size(); ++k)
        if (d[k] > '7') return Forms{CoreForm::Int, OldForm::Str};
      return Forms{CoreForm::Int, OldForm::Int};
    }
    // A float to the core schema; YAML 1.1 wants a point, and a sign in an
    // exponent (1e3 and 1.5e3 are strings to it).
    bool oldFloat = point && (!exponent || exponentSign);
    return Forms{CoreForm::Float, oldFloat ? OldForm::Float : OldForm::Str};
  }
  // A date (2001-12-14): a string to the core schema, a timestamp to YAML 1.1.
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    bool date = true;
    for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) date = date && digit(t[k]);
    if (date) return Forms{CoreForm::Str, OldForm::Timestamp};
  }
  // A string to both: two or more points (every alternative of every
  // pattern has at most one), or a character that no pattern holds.
  const Patterns& p = patterns();
  int points = 0;
  for (char c : t) {
    if (!p.alphabet[static_cast<unsigned char>(c)]) return Forms{CoreForm::Str, OldForm::Str};
    if (c == '.' && ++points == 2) return Forms{CoreForm::Str, OldForm::Str};
  }
  return std::nullopt;
}

CoreForm coreForm(std::string_view text) {
  if (text.empty() || !numberStart(text[0])) {
    if (nullWord(text)) return CoreForm::Null;
    if (coreBoolWord(text)) return CoreForm::Bool;
    return CoreForm::Str;
  }
  if (std::optional<Forms> f = shapeForms(text)) return f->core;
  return coreFormByPatterns(text);
}

OldForm oldForm(std::string_view text) {
  if (text.empty() || !numberStart(text[0])) {
    if (oldBoolWord(text)) return OldForm::Bool;
    if (text == "<<") return OldForm::Merge;
    if (nullWord(text)) return OldForm::Null;
    if (text == "=") return OldForm::Value;
    return OldForm::Str;
  }
  if (std::optional<Forms> f = shapeForms(text)) return f->old;
  return oldFormByPatterns(text);
}

}  // namespace

bool plainString(std::string_view text) {
  return !text.empty() && !numberStart(text[0]) && !nullWord(text) && !oldBoolWord(text) && text != "<<" && text != "=";
}

namespace {

Reading str(std::string_view text) {
  Reading r;
  r.kind = Reading::Kind::Str;
  r.text = std::string(text);
  return r;
}
Reading error(std::string why) {
  Reading r;
  r.kind = Reading::Kind::Error;
  r.text = std::move(why);
  return r;
}
Reading boolean(bool b) {
  Reading r;
  r.kind = Reading::Kind::Bool;
  r.boolean = b;
  return r;
}
Reading floating(double x) {
  Reading r;
  r.kind = Reading::Kind::Float;
  r.number = x;
  return r;
}
Reading tagged(Reading::Kind k, std::string_view text) {
  Reading r;
  r.kind = k;
  r.text = std::string(text);
  return r;
}

// An mpz_t that frees itself.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

bool allDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return false;
    if (d >= base) return false;
  }
  return true;
}

// Digits in a base into z; false when they are not digits of that base
// (mpz_set_str would skip white space, so the digits are checked first).
bool setDigits(mpz_t z, std::string_view digits, int base) {
  if (!allDigits(digits, base)) return false;
  return mpz_set_str(z, std::string(digits).c_str(), base) == 0;
}

// The canonical decimal text of a magnitude with a sign.
std::string decimalText(const mpz_t z, bool negative) {
  if (mpz_sgn(z) == 0) return "0";
  std::vector<char> buf(mpz_sizeinbase(z, 10) + 2);
  mpz_get_str(buf.data(), 10, z);
  std::string out = negative ? "-" : "";
  out += buf.data();
  return out;
}

// Decimal digits without leading zeros, with the sign ("0" for any zero).
std::string canonicalDigits(std::string_view digits, bool negative) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  digits.remove_prefix(i);
  if (digits == "0") return "0";
  return (negative ? "-" : "") + std::string(digits);
}

Reading integer(std::string digitsText) {
  Reading r;
  r.kind = Reading::Kind::Int;
  r.text = std::move(digitsText);
  return r;
}

// The fold n = n * 60 + part over parts[lo, hi), computed by halves:
// value(lo, hi) = value(lo, mid) * 60^(hi - mid) + value(mid, hi).
bool sexagesimal(mpz_t out, const std::vector<std::string_view>& parts, size_t lo, size_t hi) {
  if (hi - lo == 1) return setDigits(out, parts[lo], 10);
  size_t mid = lo + (hi - lo) / 2;
  Mpz right, scale;
  if (!sexagesimal(out, parts, lo, mid) || !sexagesimal(right.z, parts, mid, hi)) return false;
  mpz_ui_pow_ui(scale.z, 60, hi - mid);
  mpz_mul(out, out, scale.z);
  mpz_add(out, out, right.z);
  return true;
}

// Digits, at most one point, an optional exponent; at least one digit
// before the exponent.
bool decimalNumber(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t e = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == e) return false;
  }
  return i == s.size();
}

// The nearest double of a decimal text (sign allowed); beyond the range of a
// double: an infinity of the text's sign.
double nearestDouble(std::string_view text) {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string s(text);
  return strtod_l(s.c_str(), nullptr, c);
}

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// Removes one leading sign; true when it was "-".
bool takeSign(std::string& s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    bool neg = s[0] == '-';
    s.erase(0, 1);
    return neg;
  }
  return false;
}

Reading oldFloat(std::string_view text) {
  std::string rest = quorvane::asciiLower(withoutUnderscores(text));
  bool neg = takeSign(rest);
  double sum;
  if (rest == ".inf") {
    sum = HUGE_VAL;
  } else if (rest == ".nan") {
    return floating(std::nan(""));
  } else {
    std::vector<std::string_view> parts = quorvane::split(rest, ':');
    sum = 0;
    double scale = 1;
    for (size_t i = parts.size(); i-- > 0;) {
      if (!decimalNumber(parts[i])) return error(std::string(text));
      sum += nearestDouble(parts[i]) * scale;
      scale *= 60;
    }
  }
  return floating(neg ? -sum : sum);
}

Reading oldInt(std::string_view text) {
  std::string rest = withoutUnderscores(text);
  bool neg = takeSign(rest);
  if (rest == "0") return integer("0");
  Mpz z;
  bool ok;
  std::string_view r(rest);
  if (r.substr(0, 2) == "0b") ok = setDigits(z.z, r.substr(2), 2);
  else if (r.substr(0, 2) == "0x") ok = setDigits(z.z, r.substr(2), 16);
  else if (r.substr(0, 1) == "0") ok = setDigits(z.z, r, 8);
  else if (r.find(':') == std::string_view::npos) {
    if (!allDigits(r, 10)) return error(std::string(text));
    return integer(canonicalDigits(r, neg));
  } else {
    std::vector<std::string_view> parts = quorvane::split(r, ':');
    ok = sexagesimal(z.z, parts, 0, parts.size());
  }
  if (!ok) return error(std::string(text));
  return integer(decimalText(z.z, neg));
}

// The readings of a text whose form is known: one copy of the value rules
// for the fast path and the patterns alike.
Reading coreReading(std::string_view text, CoreForm form) {
  switch (form) {
    case CoreForm::Null: return Reading{Reading::Kind::Null, false, 0, ""};
    case CoreForm::Bool: return boolean(isTrue(text));
    case CoreForm::Int: {
      std::string_view t = text;
      if (t.substr(0, 2) == "0o" || t.substr(0, 2) == "0x") {
        Mpz z;
        if (!setDigits(z.z, t.substr(2), t[1] == 'o' ? 8 : 16)) return error(std::string(text));
        return integer(decimalText(z.z, false));
      }
      bool neg = false;
      if (!t.empty() && t[0] == '+') t.remove_prefix(1);
      else if (!t.empty() && t[0] == '-') neg = true, t.remove_prefix(1);
      if (!allDigits(t, 10)) return error(std::string(text));
      return integer(canonicalDigits(t, neg));
    }
    case CoreForm::Float:
      if (infinite(text)) return error("infinity and NaN are not JSON numbers");
      return floating(nearestDouble(text));
    case CoreForm::Str: break;
  }
  return str(text);
}

Reading oldReading(std::string_view text, OldForm form) {
  switch (form) {
    case OldForm::Bool: return boolean(isTrue(text));
    case OldForm::Float: return oldFloat(text);
    case OldForm::Int: return oldInt(text);
    case OldForm::Merge: return tagged(Reading::Kind::Merge, text);
    case OldForm::Null: return Reading{Reading::Kind::Null, false, 0, ""};
    case OldForm::Timestamp: return tagged(Reading::Kind::Timestamp, text);
    case OldForm::Value: return tagged(Reading::Kind::Value, text);
    case OldForm::Str: break;
  }
  return str(text);
}

}  // namespace

bool isTrue(std::string_view text) {
  std::string l = quorvane::asciiLower(text);
  return l == "true" || l == "yes" || l == "on";
}

bool infinite(std::string_view text) {
  std::string l = quorvane::asciiLower(text);
  return l.find("inf") != std::string::npos || l.find("nan") != std::string::npos;
}

Reading readCore(std::string_view text) { return coreReading(text, coreForm(text)); }
Reading readOld(std::string_view text) { return oldReading(text, oldForm(text)); }
Reading readCoreByPatterns(std::string_view text) { return coreReading(text, coreFormByPatterns(text)); }
Reading readOldByPatterns(std::string_view text) { return oldReading(text, oldFormByPatterns(text)); }

bool sameReading(const Reading& a, const Reading& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Reading::Kind::Null: return true;
    case Reading::Kind::Bool: return a.boolean == b.boolean;
    case Reading::Kind::Float: return a.number == b.number;
    default:  // integers in canonical form, and texts
      return a.text == b.text;
  }
}

}  // namespace quor::host
