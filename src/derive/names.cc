// Names as rule ids and titles show them, the value tests of the walk and
// the expression builders. Names reaching these operations have passed the
// ASCII name patterns, so letter case is ASCII throughout.
#include <re2/re2.h>

#include <memory>
#include <string>

#include "derive/mapping.h"
#include "derive/repr.h"
#include "quorvane/base/text.h"
#include "quorvane/pattern/regex.h"

namespace quor::derive {

using quorvane::List;
using quorvane::Object;
using quorvane::Value;

namespace {

// The two places where a name written in mixed case breaks into words. The first pattern splits
// before a capital that follows a small letter or a digit; the second leaves the last capital of a
// run to the word it begins.
struct WordPatterns {
  std::unique_ptr<RE2> lowerUpper = quorvane::compileRegex("([a-z0-9])([A-Z])");
  std::unique_ptr<RE2> upperRun = quorvane::compileRegex("([A-Z]+)([A-Z][a-z])");
};

// Compiled on the first call and shared by all later ones, since words() runs for each name.
const WordPatterns& wordPatterns() {
  static const WordPatterns p;
  return p;
}

Value str(std::string_view s) { return Value::String(s); }

}  // namespace

// ---- expressions ----

Value call(std::string_view op, std::vector<Value> args) {
  Object o = Object::New();
  o.Set("op", str(op));
  o.Set("args", Value(List::New(std::move(args))));
  return Value(o);
}

Value var(std::string_view path) {
  Object o = Object::New();
  o.Set("var", str(path));
  return Value(o);
}

// ---- names ----

std::vector<std::string> words(std::string_view text) {
  std::string s(text);
  // Both replacements need the original letter case, so lower-casing waits for the loop below:
  // "parseURLPath" becomes "parse URLPath", then "parse URL Path".
  RE2::GlobalReplace(&s, *wordPatterns().lowerUpper, "\\1 \\2");
  RE2::GlobalReplace(&s, *wordPatterns().upperRun, "\\1 \\2");
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    c = quorvane::asciiLower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      // Any other character ends the current word. Separators at the front or in a row add no
      // empty word: "_zip__code" gives "zip" and "code".
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified contents, so it is emptied before the next word.
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string kebab(std::string_view text) { return quorvane::join(words(text), "-"); }

std::string capitalized(std::string s) {
  if (!s.empty()) s[0] = quorvane::asciiUpper(s[0]);
  return s;
}

// Only the first word gets a capital: {"shipTo", "zip_code"} gives "Ship to zip code".
std::string label(const std::vector<std::string>& names) {
  std::vector<std::string> all;
  for (const std::string& n : names)
    for (std::string& w : words(n)) all.push_back(std::move(w));
  return capitalized(quorvane::join(all, " "));
}

std::string count(std::string_view numberText, std::string_view noun) {
  std::string n = wholeText(numberText);
  if (n == "1") return n + " " + std::string(noun);
  if (noun.ends_with("y")) return n + " " + std::string(noun.substr(0, noun.size() - 1)) + "ies";
  return n + " " + std::string(noun) + "s";
}

std::string escape(std::string_view name) {
  std::string out;
  for (char c : name) {
    // One pass over the input, so the "~" written for a "/" is not escaped again: "a/b~c" becomes
    // "a~1b~0c".
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// ---- value tests ----

bool isCount(const Value& v) {
  if (!v.isNumberText()) return false;
  std::string_view t = v.numberText();
  return isIntegerText(t) && !wholeText(t).starts_with("-");
}

bool positive(std::string_view t) {
  // Whole numbers are judged by their digits, so their size is no matter; only other texts, such
  // as "0.5", go through a double.
  if (!isIntegerText(t)) {
    double x = 0;
    return nearestDouble(t, x) == DoubleRead::Ok && x > 0;
  }
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  bool negative = false;
  std::string digits;
  return integerDigits(t, negative, digits) && !negative && digits != "0";
}

bool truthy(const Value& v) {
  switch (v.kind()) {
    case quorvane::Kind::Null: return false;
    case quorvane::Kind::Number: {
      double x = 0;
      // A failed read counts as true, so the initial 0 in x is not mistaken for a zero.
      return nearestDouble(v.numberText(), x) != DoubleRead::Ok || x != 0;
    }
    case quorvane::Kind::String: return !v.asString().empty();
    case quorvane::Kind::Bool: return v.asBool();
    case quorvane::Kind::Object: return v.asObject().Len() > 0;
    case quorvane::Kind::List: return !v.asList().empty();
    default: return true;
  }
}

}  // namespace quor::derive
