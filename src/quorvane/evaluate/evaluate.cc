// The evaluation driver: request checks, variable binding, rule selection,
// the four phases in order under a try per rule, and the decision.
#include "quorvane/evaluate/evaluate.h"

#include <unordered_set>
#include <utility>

#include "quorvane/evaluate/compiled.h"
#include "quorvane/evaluate/messages.h"
#include "quorvane/evaluate/run.h"
#include "quorvane/expression/node.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/walks.h"
#include "quorvane/values/values.h"

namespace quorvane {

namespace eval {

namespace {

// Takes a request through shape checks, the making of a Run, the four phases, and a callback that
// turns the finished Run into a Result or into JSON text. The Run constructor resolves entity,
// operation, trigger and places once, so that applies can filter each rule cheaply. Rules leave
// their outcome in shared records, and any blocking finding there denies the request. Tables are
// leased per thread and emptied on release, so one request's entries don't reach the next. Since
// compute rules write into the request's data, Evaluate passes it through writableRequest first.
constexpr std::string_view kNoChannel = "quorvane: the manifest does not state its channel";

// An object value that is not absent (an absent object holds no node).
bool realObject(const Value* v) { return v && v->isObject() && v->identity() != nullptr; }

}  // namespace

namespace {

// One set of tables per thread, with spareTaken true while a lease holds it.
thread_local Tables spareTables;
thread_local bool spareTaken = false;

// Buffers grown past this are not kept once their entries are cleared.
constexpr size_t kKeepEntries = 4096;

// Clears a table for the next request: its storage is kept for reuse unless
// it grew past kKeepEntries, when it is given back.
template <class T>
[[gnu::always_inline]] inline void clearForReuse(T& table) {
  if (table.empty()) return;
  table.clear();
  // clear() leaves the capacity as it was, so the test still sees how far the table grew; swapping
  // with an empty temporary is what releases the storage.
  if (table.capacity() > kKeepEntries) [[unlikely]]
    T().swap(table);
}

}  // namespace

void Tables::clear() {
  rec.denied = false;
  clearForReuse(rec.findings);
  clearForReuse(rec.effects);
  clearForReuse(rec.commands);
  clearForReuse(rec.values);
  clearForReuse(rec.texts);
  clearForReuse(rec.settings);
  clearForReuse(args);
  // Unlike the tables around them, these outlive a request while they stay small. When either
  // buffer is too large all three are reset together, so ranksOf never describes ranks that are
  // gone.
  if (ranks.capacity() > kKeepEntries || ranksLocale.capacity() > kKeepEntries) {
    std::vector<int>().swap(ranks);
    std::string().swap(ranksLocale);
    ranksOf = 0;
  }
  // Must end up empty: execute sizes this with resize, which initializes new elements only, so a
  // leftover entry would look like a write by a rule of the earlier request.
  clearForReuse(computeWrites);
  clearForReuse(committed);
  clearForReuse(pending);
  clearForReuse(pendingByKey);
  clearForReuse(groupPos);
  clearForReuse(resolutions);
}

TablesLease::TablesLease() {
  // A lease taken while another is alive on the same thread gets tables of its own, so the inner
  // evaluation can't overwrite the outer one's records.
  if (spareTaken) {
    own_ = std::make_unique<Tables>();
    tables_ = own_.get();
  } else {
    spareTaken = true;
    tables_ = &spareTables;
  }
}

TablesLease::~TablesLease() {
  tables_->clear();
  // The flag is lowered after the clearing, and only by the lease that raised it; one with its own
  // tables leaves the outer lease's claim standing.
  if (!own_) spareTaken = false;
}

Run::~Run() = default;

// A request without data gets a new object of its own, since compute rules
// write into it; actor, ctx and params are only read, so a missing one is the
// manifest's shared empty object. The roots are bound as the scope is made.
Run::Run(const CompiledManifest& cm, const RequestMembers& request, const Operators* operators)
    : cm_(cm),
      data_(realObject(request.data) ? request.data->asObject() : Object::New()),
      scope_{{realObject(request.data) ? *request.data : Value(data_), request.original ? *request.original : Value(),
              realObject(request.actor) ? *request.actor : cm.emptyValue,
              realObject(request.ctx) ? *request.ctx : cm.emptyValue, cm.params, Value(), Value(), Value(), Value()},
             cm.hasFunctions ? cm.functions.get() : nullptr,
             operators,
             0} {
  static_assert(static_cast<int>(Root::kData) == 0 && static_cast<int>(Root::kOriginal) == 1 &&
                static_cast<int>(Root::kActor) == 2 && static_cast<int>(Root::kCtx) == 3 &&
                static_cast<int>(Root::kParams) == 4);  // the order of the bindings above

  // Members of the wrong kind read as absent (the checks refused them).
  auto text = [this](const Value* v, size_t slot) {
    // The view returned points into held_, not into the request, so it stays valid if the
    // request's member is replaced. Each text needs its own slot: reusing one would pull the bytes
    // from under the earlier view.
    if (!v || !v->isString()) return std::string_view();
    held_[slot] = *v;
    return held_[slot].asString();
  };
  entity_ = text(request.entity, kHeldEntity);
  operation_ = text(request.operation, kHeldOperation);
  for (size_t i = 0; i < cm.entities.size(); ++i) {
    if (expr::sameBytes(cm.entities[i], entity_)) {
      entityId_ = static_cast<uint32_t>(i);
      break;
    }
  }
  // opBit_ has 64 bits, so the scan stops there; shifting by 64 would be undefined. The operation
  // at index 3 gives 1 << 3 = 8, which applies tests against a rule's opMask.
  for (size_t i = 0; i < cm.operations.size() && i < 64; ++i) {
    if (expr::sameBytes(cm.operations[i], operation_)) {
      opBit_ = uint64_t{1} << i;
      break;
    }
  }
  if (cm.client && request.trigger) {
    hasTrigger_ = request.trigger->isString();
    trigger_ = text(request.trigger, kHeldTrigger);
  }
  if (request.view && request.view->isObject()) {
    Object view = request.view->asObject();
    for (size_t i = 0; i < kPlaceKeys.size(); ++i) {
      const Value* v = view.find(kPlaceKeys[i]);
      // Recorded apart from the text, so that a place given as an empty string still counts as
      // given.
      placeSet_[i] = v && v->isString();
      place_[i] = text(v, kHeldPlaces + i);
      anyPlace_ = anyPlace_ || placeSet_[i];
    }
  }
  if (request.resolutions) {
    for (const Value& v : request.resolutions->asList()) resolutions_.push_back(v.asObject());
  }
  if (request.roles) roles_ = request.roles->asList();
  locale_ = text(request.locale, kHeldLocale);

  rec_.effects.reserve(cm.maxEffects);
  // A client manifest never reaches the action phase in execute, so it needs no room for commands.
  if (!cm.client) rec_.commands.reserve(cm.maxCommands);
}

bool Run::applies(const Rule& r) const {
  if (r.entityBound && r.entityId != entityId_) return false;
  if (cm_.byOpMask) {
    if (!(r.opMask & opBit_)) return false;
  } else if (!servesOperation(r)) {
    return false;
  }
  // A request that names neither trigger nor place skips these conditions, so rules that carry
  // them still apply.
  return (!hasTrigger_ && !anyPlace_) || answersTriggerAndPlace(r);
}

bool Run::servesOperation(const Rule& r) const {
  for (const std::string& op : r.operations) {
    if (expr::sameBytes(op, operation_)) return true;
  }
  return false;
}

bool Run::answersTriggerAndPlace(const Rule& r) const {
  if (hasTrigger_) {
    bool answers = false;
    if (r.triggersList) {
      for (const std::string& t : r.triggers) {
        if (t == trigger_) {
          answers = true;
          break;
        }
      }
    }
    // A request with a trigger is answered only by rules that list it; a rule without a trigger
    // list is passed over.
    if (!answers) return false;
  }
  if (!anyPlace_) return true;
  for (size_t i = 0; i < kPlaceKeys.size(); ++i) {
    // Only places the request gives are compared: a rule's condition on a place left out doesn't
    // exclude it.
    if (!placeSet_[i]) continue;
    const PlaceCondition& c = r.places[i];
    if (c.kind == PlaceCondition::kNever) return false;
    if (c.kind == PlaceCondition::kText && c.text != place_[i]) return false;
  }
  return true;
}

void Run::resolveConflict(const Rule& earlier, const Rule& current, std::string_view what) const {
  // Returning means the earlier value stands and the caller moves on. Rules run highest priority
  // first, so with priorities 10 and then 5 the 10 wins. Equal priorities fail, as does any
  // conflict under policyFail; stateRule passes the same rule twice, so a rule contradicting
  // itself always fails.
  if (!cm_.policyFail && cmp(earlier.priority, current.priority) != 0) return;
  std::string message = "conflicting ";
  message += what;
  message += " from ";
  message += earlier.id;
  fail(std::move(message));
}

void Run::recordError(const Rule& r, const EvalError& e) {
  FindingRecord f;
  f.rule = &r;
  f.failed = true;
  f.blocking = true;
  // The message is kept as an offset and a length, since a pointer would dangle when texts grows.
  // With 40 bytes already stored, a 25-byte message gets text 40 and textSize 25.
  f.text = rec_.texts.size();
  rec_.texts += e.message();
  f.textSize = rec_.texts.size() - f.text;
  rec_.findings.push_back(f);
}

void Run::execute() {
  const auto& compute = cm_.phases[static_cast<size_t>(Phase::kCompute)];
  const auto& state = cm_.phases[static_cast<size_t>(Phase::kState)];
  const auto& validation = cm_.phases[static_cast<size_t>(Phase::kValidation)];
  const auto& action = cm_.phases[static_cast<size_t>(Phase::kAction)];

  if (!compute.empty()) computeWrites_.resize(cm_.pointerSlots);
  for (const Rule* r : compute) {
    if (!applies(*r)) continue;
    // A failure ends this rule alone and the next one still runs. Assignments the rule made before
    // failing stay in the data, whereas stateRule commits nothing until its loop has finished.
    if (auto e = tryEval([&] { computeRule(*r); })) recordError(*r, *e);
  }

  if (!state.empty()) {
    committed_.resize(cm_.stateKeys);
    // The counts must start at zero: stateRule records a group's effect when it finds the count at
    // 0.
    groupPos_.assign(cm_.groups.size(), 0);
  }
  for (const Rule* r : state) {
    if (!applies(*r)) continue;
    if (auto e = tryEval([&] { stateRule(*r); })) recordError(*r, *e);
  }

  for (const Rule* r : validation) {
    if (!applies(*r)) continue;
    if (auto e = tryEval([&] { validationRule(*r); })) recordError(*r, *e);
  }

  bool blocked = false;
  // Covers errors recorded in the compute and state phases too, so a failed rule there also denies
  // the request and keeps actions from running.
  for (const FindingRecord& f : rec_.findings) blocked = blocked || f.blocking;
  rec_.denied = blocked;
  if (blocked || cm_.client) return;

  for (const Rule* r : action) {
    if (!applies(*r)) continue;
    if (auto e = tryEval([&] { actionRule(*r); })) {
      recordError(*r, *e);
      // The findings were already scanned above, so the denial is set by hand. Commands from
      // earlier actions are dropped as well: a denied request carries none, even if only the last
      // action failed.
      rec_.denied = true;
      rec_.commands.clear();
      break;
    }
  }
}

}  // namespace eval

namespace {

// The checks of evaluateCompiled, then the phases; give(run) gives the answer.
template <class Give>
auto run(const CompiledManifest& manifest, const Value& request, const Operators* operators, bool shallow,
         const Give& give) -> decltype(give(std::declval<eval::Run&>())) {
  if (!request.isObject()) return requestError(requestProblem(request, shallow));
  RequestMembers members(request.asObject());
  std::string problem = requestProblem(members, shallow);
  if (!problem.empty()) return requestError(problem);
  if (!manifest.channelKnown) return Status::Plain(std::string(eval::kNoChannel));
  eval::Run run(manifest, members, operators);
  // Declared before execute and alive until give has returned, so it spans both.
  EvalBudget budget;  // one for all the rules of the request
  run.execute();
  return give(run);
}

}  // namespace

Status checkRequest(const Object& manifest, const Value& request) {
  // Keeps the order of run, request problems before the channel, so both report the same error
  // first.
  std::string problem = requestProblem(request);
  if (!problem.empty()) return requestError(problem);
  if (!manifest.get("channel").isString()) return Status::Plain(std::string(eval::kNoChannel));
  return Status::Ok();
}

StatusOr<Result> evaluateCompiled(const CompiledManifest& manifest, const Value& request, const Operators* operators,
                                  bool shallow) {
  return run(manifest, request, operators, shallow, [](eval::Run& r) -> StatusOr<Result> { return r.take(); });
}

Status evaluateJSON(const CompiledManifest& manifest, const Value& request, const Operators* operators, bool shallow,
                    std::string& out) {
  return run(manifest, request, operators, shallow, [&out](eval::Run& r) {
    r.write(out);
    return Status::Ok();
  });
}

std::shared_ptr<const CompiledManifest> compileManifestAnew(const Object& manifest) { return eval::compile(manifest); }

std::shared_ptr<const CompiledManifest> keptCompiledManifest(const RuleSet& ruleset, const Object& manifest) {
  std::shared_ptr<const CompiledManifest>* slot = ruleset.compiledSlot(manifest);
  // No slot means the RuleSet doesn't hold this manifest, so the result is not kept and each such
  // call compiles again.
  if (!slot) return eval::compile(manifest);
  if (!*slot) *slot = eval::compile(manifest);
  return *slot;
}

Value writableRequest(const CompiledManifest& manifest, const Value& request) {
  if (!request.isObject()) return request;
  const std::vector<const eval::Rule*>& computing = manifest.phases[static_cast<int>(eval::Phase::kCompute)];
  if (computing.empty() || !eval::realObject(RequestMembers(request.asObject()).data)) return request;
  Object own = request.asObject().copy();
  // Looked up in the copy, not in the request, because SetFound below replaces the member at this
  // very place.
  const Value* given = RequestMembers(own).data;
  Object data = given->asObject().copy();
  own.SetFound(given, "data", Value(data));
  // The objects copied so far: paths that share a beginning copy it once.
  std::unordered_set<const void*> copied;
  for (const eval::Rule* rule : computing) {
    for (const eval::Assignment& a : rule->assigns) {
      Object at = data;
      // Every object on the way to the written member (its last key);
      // setSegments replaces anything else on the way by a new object.
      for (size_t i = 0; i + 1 < a.keys.size(); ++i) {
        const Value* m = expr::memberOf(at, a.keys[i]);
        if (!m || !m->isObject() || m->asObject().absent()) break;
        Object next = m->asObject();
        // The set holds the identities of copies, not of originals. For writes to a.b.c and a.b.d,
        // the first copies a and b, and the second finds both in the set. An original reachable by
        // two paths is copied once for each, so a write through one doesn't show in the other.
        if (!copied.count(m->identity())) {
          next = next.copy();
          at.SetFound(m, a.keys[i].name, Value(next));
          copied.insert(Value(next).identity());
        }
        at = std::move(next);
      }
    }
  }
  return Value(own);
}

StatusOr<Result> Evaluate(const RuleSet& ruleset, const Value& request, std::string_view channel,
                          const Operators* operators) {
  StatusOr<Object> manifest = ruleset.Manifest(channel);
  if (!manifest.ok()) return manifest.status();
  StatusOr<Value> normalized = normalizeShared(request);
  if (!normalized.ok()) return normalized.status();
  std::shared_ptr<const CompiledManifest> compiled = keptCompiledManifest(ruleset, *manifest);
  // The normalized request may still share objects with the caller's, so the written paths are
  // copied before any compute rule runs.
  return evaluateCompiled(*compiled, writableRequest(*compiled, *normalized), operators);
}

void setPointer(const Object& target, std::string_view pointer, const Value& value) {
  std::vector<expr::Segment> keys;
  for (std::string& s : pointerSegments(pointer)) keys.emplace_back(std::move(s));
  // Uses the same writer as computeRule, so both treat non-objects on the way alike.
  eval::setSegments(target, keys, value);
}

}  // namespace quorvane
