// The action phase: the commands of an allowed server evaluation. The driver
// stops at the first failing action rule and takes every command back.
#include "quorvane/evaluate/run.h"

namespace quorvane::eval {

void Run::actionRule(const Rule& r) {
  if (!whenHolds(r, scope_)) return;
  for (const CommandSpec& spec : r.commands) {
    Command c;
    for (size_t i = 0; i < spec.keyParts.size(); ++i) {
      if (i) c.idempotencyKey += ':';
      c.idempotencyKey += render(plain(ev(spec.keyParts[i], scope_)));
    }
    std::vector<Member> payload;
    payload.reserve(spec.payload.size());
    for (const auto& [name, e] : spec.payload) payload.push_back({name, plain(ev(e, scope_))});
    c.payload = Object::FromMembers(std::move(payload));
    c.name = spec.name;
    c.type = spec.type;
    c.rule = r.id;
    c.ref = spec.ref;
    c.hasRef = spec.hasRef;
    rec_.commands.push_back(std::move(c));
  }
}

}  // namespace quorvane::eval
