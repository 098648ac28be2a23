// Golden tests: the tests a ruleset document carries in its `tests` member,
// each a request (entity, operation, the other members under `given`), the
// channel to evaluate it on, and what the result must contain (`expect`:
// decision, the complete findings, effects that must be present, and the
// exact command names when stated). RunTests evaluates each test on its
// request made writable (writableRequest: the tests value is shared, apart
// from the objects compute rules write into, and never changed) and reports,
// per test, the texts of the checks that failed.
#pragma once

#include <string>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/value.h"
#include "quorvane/ruleset/ruleset.h"

namespace quorvane {

struct TestOutcome {
  std::string name;
  std::vector<std::string> failures;  // in the order of the checks; empty: passed
  // The run's budget ran out in this test or before it: the one failure is
  // the budget's error.
  bool overBudget = false;
  // False for a failed test past the caps of a list of problems (ProblemList:
  // that many failed tests described before it, or their names and texts
  // that long): its failures are marked by empty texts, not described.
  bool listed = true;

  bool passed() const { return failures.empty(); }
};

// One outcome per test, in list order. A tests value that is not a list gives
// no outcomes. Errors end the whole run (no outcome is returned): the
// normalizer's error for the tests value, the errors of RuleSet::Manifest for
// a test's channel, and an evaluation error as "test %q: %w".
//
// All the tests share one step budget (EvalBudget, kStepBudget steps), so a
// document costs at most one budget however many tests it holds. Each test
// spends a step for every rule of its manifest (the selection looks at each)
// and the steps of its comparison besides those of its evaluation. The test
// in which the budget runs out and every test after it fail with the
// budget's error (overBudget); the tests after it are not evaluated, but a
// test that would end the run with an error still does. The failures of the
// first failed tests are described, as many as a list of problems holds;
// later failed tests are not `listed`.
StatusOr<std::vector<TestOutcome>> RunTests(const RuleSet& ruleset, const Value& tests, const Operators* operators);

// Whether every member of the expected object is in the actual object with an
// equal value (numbers by value, key order ignored); only the top level is a
// subset test. An expected value that is not an object is a subset of every
// object.
bool subset(const Value& expected, const Object& actual);

}  // namespace quorvane
