// The cost limits of an evaluation. The step counter is one thread-local
// integer that every operator application decrements, so the check costs a
// decrement and a branch that is never taken; an open EvalBudget sets it.
#include <algorithm>
#include <climits>
#include <string>
#include <unordered_set>
#include <vector>

#include "quorvane/base/text.h"
#include "quorvane/expression/node.h"

namespace quorvane {

namespace expr {
namespace {

// The steps of the budget that binds (the one the message names).
thread_local int64_t budgetSize = kStepBudget;

// The budgets open on this thread, and the texts of the patterns whose
// compiling the evaluation they bound was charged with (at most as many as
// the process's cache of patterns keeps).
// (The set has a destructor, so each use of it goes through the thread's
// initialisation check: a flag keeps requests that charge none from it.)
thread_local int openBudgets = 0;
thread_local bool anyCharged = false;
thread_local std::unordered_set<std::string, TextHash, std::equal_to<>> chargedPatterns;

std::string budgetMessage() {
  if (budgetSize == kStepBudget) return std::string(kBudgetExceeded);
  return "evaluation exceeded its budget of " + std::to_string(budgetSize) + " steps";
}

}  // namespace
}  // namespace expr

EvalBudget::EvalBudget(int64_t steps) : saved_(expr::stepsLeft), savedSize_(expr::budgetSize) {
  ++expr::openBudgets;
  steps = std::max<int64_t>(steps, 0);
  if (steps < saved_) {
    expr::stepsLeft = steps;
    expr::budgetSize = steps;
  }
  start_ = expr::stepsLeft;
}

EvalBudget::~EvalBudget() {
  if (saved_ == INT64_MAX) {
    expr::stepsLeft = INT64_MAX;  // unlimited outside
  } else if (start_ < saved_) {
    // This budget was the smaller one: the outer one loses what was spent
    // here, at most all of this one (a step that failed here was not done).
    expr::stepsLeft = saved_ - std::min(start_ - expr::stepsLeft, start_);
  }
  // Otherwise the count was the outer one's all along: spent here is spent
  // there.
  expr::budgetSize = savedSize_;
  // The texts belong to the outermost budget's evaluation; they go with it.
  if (--expr::openBudgets == 0 && expr::anyCharged) {
    expr::chargedPatterns = {};
    expr::anyCharged = false;
  }
}

bool EvalBudget::spent() const { return expr::stepsLeft < 0; }

std::string EvalBudget::error() const { return expr::budgetMessage(); }

void spendSteps(size_t n) {
  // Far beyond any budget, and small enough that the counter cannot wrap.
  expr::addSteps(std::min<size_t>(n, size_t{1} << 40));
}

namespace expr {

void failBudget() { fail(budgetMessage()); }

Pattern::ChargeWork compileCharge(std::string_view pattern) {
  if (openBudgets == 0) return nullptr;
  anyCharged = true;
  // Looked up first: a text met again makes no string.
  if (chargedPatterns.find(pattern) != chargedPatterns.end()) return nullptr;
  chargedPatterns.emplace(pattern);
  // Emptied whole as the cache is, at the same count.
  if (chargedPatterns.size() > kPatternCacheLimit) {
    chargedPatterns.clear();
    chargedPatterns.emplace(pattern);
  }
  return &matchSteps;
}

void failTooLarge() { fail(std::string(kValueTooLarge)); }

namespace {

constexpr size_t kValueBytes = sizeof(Value);

// The size of one value without what it holds; a list or object is queued.
inline size_t own(const Value& v, std::vector<const Value*>& queue) {
  switch (v.kind()) {
    case Kind::String: return kValueBytes + v.asString().size();
    case Kind::List:
    case Kind::Object: queue.push_back(&v); return kValueBytes;
    default: return kValueBytes;
  }
}

}  // namespace

size_t measureDeep(const Value& v, size_t sum) {
  // The values below v are held by v, which the caller holds: pointers into
  // them stay valid for the walk.
  std::vector<const Value*> queue{&v};
  sum += kValueBytes;
  while (!queue.empty() && sum <= kMaxValueBytes) {
    const Value* cur = queue.back();
    queue.pop_back();
    size_t before = sum;
    if (cur->kind() == Kind::List) {
      const Items& items = cur->asList().items();
      addSteps(items.size());
      for (const Value& e : items) sum += own(e, queue);
    } else {
      const Members& members = cur->asObject().members();
      addSteps(members.size());
      for (const Member& m : members) sum += m.key.size() + own(m.value, queue);
    }
    textSteps(sum - before);
  }
  return sum;
}

}  // namespace expr
}  // namespace quorvane
