// Expression test cases in one line each: a compact call syntax turned into
// the JSON form, evaluated as a standalone expression and compared with the
// compact JSON text of the result or with the evaluation error's text.
//
// Syntax: name(a, b) is {"op":"name","args":[a,b]}; @name(a) is the function
// call {"fn":"name","args":[a]}; $a.b is {"var":"a.b"}; JSON literals,
// objects and lists stand for themselves (a list or an object is therefore
// no operator node unless written as one).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"
#include "quorvane/expression/expression.h"

namespace quorvane::testing {

// The JSON text of a compact expression.
std::string toJson(std::string_view compact);

using quortest::json;
std::map<std::string, Value> environment(std::string_view objectText);
// The compact JSON text of a value as it stands (not normalized).
std::string written(const Value& v);

struct Case {
  std::string expr;  // compact syntax
  std::string want;  // compact JSON of the result, or "!" and the error text
};

// Runs every case through EvaluateExpression and reports the failures.
void runCases(const std::vector<Case>& cases, std::string_view env = "{}", std::string_view functions = "null",
              const Operators* ops = nullptr);

// Evaluates without plain (values as the interpreter holds them).
std::string evalRaw(std::string_view compact, const Scope& scope);

}  // namespace quorvane::testing
