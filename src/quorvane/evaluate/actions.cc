// The action phase: the commands of an allowed server evaluation. The driver
// stops at the first failing action rule and takes every command back.
#include "quorvane/evaluate/messages.h"
#include "quorvane/evaluate/run.h"
#include "quorvane/expression/node.h"

namespace quorvane::eval {

void Run::actionRule(const Rule& r) {
  if (!whenHolds(r, scope_)) return;
  for (const CommandSpec& spec : r.commands) {
    CommandRecord c;
    c.spec = &spec;
    c.rule = &r;
    c.key = rec_.texts.size();
    for (size_t i = 0; i < spec.keyParts.size(); ++i) {
      if (i) rec_.texts += ':';
      appendRendered(rec_.texts, plainOf(spec.keyParts[i], scope_));
    }
    c.keySize = rec_.texts.size() - c.key;
    expr::textSteps(c.keySize);
    c.payload = rec_.values.size();
    for (const auto& [name, e] : spec.payload) rec_.values.push_back(plainOf(e, scope_));
    rec_.commands.push_back(c);
  }
}

}  // namespace quorvane::eval
