// The cost limits of an evaluation. The step counter is one thread-local
// integer that every operator application decrements, so the check costs a
// decrement and a branch that is never taken; an open EvalBudget sets it.
#include <vector>

#include "quorvane/expression/node.h"

namespace quorvane {

EvalBudget::EvalBudget() : saved_(expr::stepsLeft) { expr::stepsLeft = kStepBudget; }

EvalBudget::~EvalBudget() { expr::stepsLeft = saved_; }

namespace expr {

void failBudget() { fail(std::string(kBudgetExceeded)); }

void failTooLarge() { fail(std::string(kValueTooLarge)); }

namespace {

constexpr size_t kValueBytes = sizeof(Value);

// The size of one value without what it holds; a list or object is queued.
inline size_t own(const Value& v, std::vector<const Value*>& queue) {
  switch (v.kind()) {
    case Kind::String:
      return kValueBytes + v.asString().size();
    case Kind::List:
    case Kind::Object:
      queue.push_back(&v);
      return kValueBytes;
    default:
      return kValueBytes;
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
