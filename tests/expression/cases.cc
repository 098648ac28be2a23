/*
 * Rewrites the compact call syntax into JSON text by recursive descent, then parses, evaluates and
 * compares it. One index, passed by reference, travels through the text, and each helper leaves it
 * behind what it consumed. runCases takes the JSON through EvaluateExpression, while evalRaw
 * compiles and evaluates the expression itself, so a test can see a value before plain changes it.
 * Both mark an error with a leading !.
 */
#include "cases.h"

#include <gtest/gtest.h>

#include "quorvane/json/json.h"

namespace quorvane::testing {
namespace {

void skipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i;
}

// A raw JSON string, object or list starting at s[i], copied as written.
std::string rawJson(std::string_view s, size_t& i) {
  size_t start = i;
  int nesting = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      if (!inString && nesting == 0) {
        ++i;
        break;
      }
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{' || c == '[') ++nesting;
    else if (c == '}' || c == ']') {
      // One counter serves both bracket kinds: {"a":[1]} counts 1, 2, 1, 0 and the copy ends with
      // the last brace.
      if (--nesting == 0) {
        ++i;
        break;
      }
    }
  }
  return std::string(s.substr(start, i - start));
}

bool nameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

std::string parseExpr(std::string_view s, size_t& i) {
  skipBlanks(s, i);
  if (i >= s.size()) return "";
  char c = s[i];
  if (c == '"' || c == '{' || c == '[') return rawJson(s, i);
  if (c == '$') {
    size_t start = ++i;
    while (i < s.size() && s[i] != ',' && s[i] != ')' && s[i] != ' ') ++i;
    std::string out = "{\"var\":";
    appendString(out, s.substr(start, i - start));
    return out + "}";
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    size_t start = i;
    // Letters and signs are taken too, so 1e-5 stays one literal, copied without conversion.
    while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' || s[i] == '-' || s[i] == '+'))
      ++i;
    return std::string(s.substr(start, i - start));
  }
  bool fn = c == '@';
  if (fn) ++i;
  size_t start = i;
  while (i < s.size() && nameChar(s[i])) ++i;
  std::string name(s.substr(start, i - start));
  skipBlanks(s, i);
  if (i >= s.size() || s[i] != '(') return name;  // true, false, null
  ++i;
  std::string out = fn ? "{\"fn\":" : "{\"op\":";
  appendString(out, name);
  out += ",\"args\":[";
  skipBlanks(s, i);
  bool first = true;
  while (i < s.size() && s[i] != ')') {
    if (!first) out += ",";
    first = false;
    // An argument may itself be a call: add(1, mul(2, 3)) recurses here, and the inner call
    // returns with the index behind its own parenthesis.
    out += parseExpr(s, i);
    skipBlanks(s, i);
    if (i < s.size() && s[i] == ',') ++i;
    skipBlanks(s, i);
  }
  ++i;
  return out + "]}";
}

}  // namespace

std::string toJson(std::string_view compact) {
  size_t i = 0;
  return parseExpr(compact, i);
}

std::map<std::string, Value> environment(std::string_view objectText) {
  std::map<std::string, Value> env;
  for (const Member& m : json(objectText).asObject()) env[m.key] = m.value;
  return env;
}

std::string written(const Value& v) {
  std::string buf;
  appendValue(buf, v, "", 0);
  return buf;
}

void runCases(const std::vector<Case>& cases, std::string_view env, std::string_view functions, const Operators* ops) {
  std::map<std::string, Value> vars = environment(env);
  Value fns = json(functions);
  for (const Case& c : cases) {
    std::string text = toJson(c.expr);
    ExpressionResult r = EvaluateExpression(json(text), vars, fns, ops);
    // A string result is written with its quotes, so it cannot be mistaken for an error text,
    // which starts with !.
    std::string got = r.ok() ? written(r.value) : "!" + r.error.text();
    EXPECT_EQ(got, c.want) << c.expr << "\n  as " << text;
    if (!r.ok()) {
      EXPECT_TRUE(r.evalError) << c.expr;
    }
  }
}

std::string evalRaw(std::string_view compact, const Scope& scope) {
  Expr e = Expr::compile(json(toJson(compact)));
  std::string out;
  if (std::optional<EvalError> err = tryEval([&] { out = written(evalExpr(e, scope)); })) return "!" + err->message();
  return out;
}

}  // namespace quorvane::testing
