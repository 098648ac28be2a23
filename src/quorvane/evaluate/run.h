// The working state of one evaluation and the phase functions. Internal to
// the evaluate package: built by the driver, dropped when it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/evaluate/compiled.h"
#include "quorvane/evaluate/request.h"
#include "quorvane/evaluate/result.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/node.h"
#include "quorvane/json/value.h"

namespace quorvane::eval {

// One accepted compute write: the rule that wrote it (null: none yet) and
// the effect that holds the value.
struct ComputeWrite {
  const Rule* rule = nullptr;
  size_t effect = 0;  // in Record::effects
};

// One committed state setting: the rule and the setting (the manifest's
// constant).
struct StateWrite {
  const Rule* rule = nullptr;
  const StateSetting* setting = nullptr;
};

// The records of one evaluation, kept as views into the compiled manifest:
// what a finding or effect takes from its rule (ids, codes, texts, places,
// the JSON pieces) is read from the rule when the result is built or
// written, never copied per request.
struct FindingRecord {
  enum class Fields : uint8_t { kNone, kTarget, kPass, kElement };
  const Rule* rule = nullptr;
  bool failed = false;  // a RULE-EVALUATION-ERROR finding: the text is its detail
  bool blocking = false;
  uint8_t status = 0;      // index into kFindingStatus
  uint8_t resolution = 0;  // index into kFindingResolution
  Fields fields = Fields::kNone;
  const TypePass* pass = nullptr;  // kPass: the field of that pass
  size_t element = 0;              // kElement: the index in the forEach list
  size_t text = 0, textSize = 0;   // the message (or detail) in Record::texts
};

inline constexpr std::string_view kFindingStatus[] = {"open", "acknowledged", "accepted"};
inline constexpr std::string_view kFindingResolution[] = {"none", "acknowledge", "accept-risk"};

struct EffectRecord {
  const Assignment* assign = nullptr;  // a value effect of this assignment, or
  uint32_t group = 0;                  // the state effect of this group
  const Rule* rule = nullptr;          // value effects: the rule that wrote
  Value value;                         // value effects: the written value
};

struct CommandRecord {
  const CommandSpec* spec = nullptr;
  const Rule* rule = nullptr;
  size_t key = 0, keySize = 0;  // the idempotency key in Record::texts
  size_t payload = 0;           // its payload values from here in Record::values
};

struct Record {
  bool denied = false;
  std::vector<FindingRecord> findings;
  std::vector<EffectRecord> effects;
  std::vector<CommandRecord> commands;
  std::vector<Value> values;  // the payload values of the commands, one after another
  std::string texts;          // the messages and details of the findings and the keys, one after another
  // The committed state settings in the order committed: a state effect's
  // set holds those of its group, in this order (each property once).
  std::vector<const StateSetting*> settings;
};

// The tables of one evaluation. They keep their buffers from one
// evaluation to the next on the same thread: a Run leases the thread's
// tables (an evaluation nested inside a host operator finds them taken and
// makes its own) and gives them back empty, so setting up a Run costs no
// allocation and no copying.
struct Tables {
  Record rec;
  std::vector<Value> args;  // the values of a finding's arguments
  // By catalogue locale of the manifest numbered ranksOf (its serial): its
  // rank in the chain of ranksLocale (localeRank). Kept from one evaluation
  // to the next, as requests mostly come in one locale.
  std::vector<int> ranks;
  uint64_t ranksOf = 0;
  std::string ranksLocale;
  std::vector<ComputeWrite> computeWrites;
  std::vector<StateWrite> committed;
  std::vector<const StateSetting*> pending;
  std::vector<const StateSetting*>
      pendingByKey;  // by (field, property) number: the one in pending (rules of many settings)
  std::vector<int32_t> groupPos;
  std::vector<Object> resolutions;

  // Empties every table but the ranks, keeping buffers of modest size.
  void clear();
};

class TablesLease {
 public:
  TablesLease();
  ~TablesLease();
  TablesLease(const TablesLease&) = delete;
  TablesLease& operator=(const TablesLease&) = delete;
  Tables& get() { return *tables_; }

 private:
  std::unique_ptr<Tables> own_;  // when the thread's tables are taken
  Tables* tables_;
};

// setPointer with the pointer split into member keys (at least one). In
// line: every compute write goes through it.
inline void setSegments(const Object& target, const std::vector<expr::Segment>& keys, Value value) {
  // Each member is found by its key's words (its last position first) and
  // set where it was found.
  Object cur = target;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const Value* m = expr::memberOf(cur, keys[i]);
    if (m && m->isObject() && !m->asObject().absent()) {
      cur = m->asObject();
    } else {
      // Absent, null, a list or a scalar: replaced by an object (the key
      // keeps its place), so the rest of the path can be written.
      Object next = Object::New();
      cur.SetFound(m, keys[i].name, Value(next));
      cur = std::move(next);
    }
  }
  cur.SetFound(expr::memberOf(cur, keys.back()), keys.back().name, std::move(value));
}

// plain of an expression's value, read in place when it is a literal or a
// variable (evalExpr would copy it first). Null, booleans and strings are their
// own plain values. The copy of a list or object costs the steps of
// measuring it: a rule's values may be large parts of the request, taken
// again by every rule and every pass.
inline Value plainOf(const Expr& e, const Scope& scope) {
  Value slot;
  const Value& v = *expr::argRef(e.root(), scope, 1, slot);
  if (v.isNull() || v.isBool() || v.isString()) return v;
  if (v.kind() == Kind::List || v.kind() == Kind::Object) expr::measureDeep(v, 0);
  return plain(v);
}

class Run {
 public:
  Run(const CompiledManifest& cm, const RequestMembers& request, const Operators* operators);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void execute();
  // The evaluation's Result (a copy of every text it holds).
  Result take() const;
  // The compact JSON text of that Result, as appendResult writes it,
  // appended to out from the records and the rules' pieces.
  void write(std::string& out) const;

  // The phase functions of one rule; each raises EvalError.
  void computeRule(const Rule& r);
  void stateRule(const Rule& r);
  void clearPending();
  void validationRule(const Rule& r);
  void actionRule(const Rule& r);

 private:
  bool applies(const Rule& r) const;
  // The part of applies for a request naming a trigger or a place; out of
  // line, as most requests name neither.
  [[gnu::noinline]] bool answersTriggerAndPlace(const Rule& r) const;
  // The operation test by text, for a manifest of more than 64 operations.
  [[gnu::noinline]] bool servesOperation(const Rule& r) const;
  static bool whenHolds(const Rule& r, const Scope& scope) {
    return !r.hasWhen || expr::evalTest(r.when.root(), scope, 1);
  }
  // Returns when the current write is to be dropped; raises otherwise.
  void resolveConflict(const Rule& earlier, const Rule& current, std::string_view what) const;
  // One pass; `pass` is the pass of a typed rule (its field is the
  // finding's), `element` the list index of a forEach pass (kNoElement
  // otherwise); without either the finding names the rule's target fields.
  static constexpr size_t kNoElement = static_cast<size_t>(-1);
  [[gnu::always_inline]] inline void validationPass(const Rule& r, const Scope& scope, const TypePass* pass,
                                                    size_t element);
  // The finding of a pass whose assertion is false (out of line: most hold).
  [[gnu::noinline]] void reportFinding(const Rule& r, const Scope& scope, const TypePass* pass, size_t element);
  const MessageTemplate& messageText(const Rule& r);
  // The request's resolution for the rule id and kind (a later one replaces
  // an earlier one), or null.
  const Object* resolution(std::string_view rule, std::string_view kind) const;
  bool actorHasOneOf(const std::vector<std::string>& roles) const;
  void recordError(const Rule& r, const EvalError& e);
  // The fields of a record as texts.
  std::vector<std::string> fieldTexts(const FindingRecord& f) const;

  const CompiledManifest& cm_;
  TablesLease lease_;
  Tables& t_ = lease_.get();
  Record& rec_ = t_.rec;
  std::vector<Value>& args_ = t_.args;
  std::vector<int>& ranks_ = t_.ranks;                           // made for the first message when not kept
  std::vector<ComputeWrite>& computeWrites_ = t_.computeWrites;  // by pointer number
  std::vector<StateWrite>& committed_ = t_.committed;            // by (field, property) number
  std::vector<const StateSetting*>& pending_ = t_.pending;
  std::vector<const StateSetting*>& pendingByKey_ = t_.pendingByKey;
  std::vector<int32_t>& groupPos_ = t_.groupPos;       // by group number: its settings committed
  std::vector<Object>& resolutions_ = t_.resolutions;  // the request's resolutions, in order
  Object data_;
  Scope scope_;
  // The request's texts as views into values held here, not into the
  // request: a caller's hand-made request may share an object between
  // `data`, which compute rules change, and the members read here, while a
  // held string value never changes.
  enum Held : size_t { kHeldEntity, kHeldOperation, kHeldTrigger, kHeldLocale, kHeldPlaces };
  Value held_[kHeldPlaces + kPlaceKeys.size()];  // the places last, in the order of kPlaceKeys
  std::string_view entity_, operation_;
  uint32_t entityId_ = UINT32_MAX;  // the entity's number, or none
  uint64_t opBit_ = 0;              // the operation's bit (byOpMask), or none
  bool hasTrigger_ = false;
  std::string_view trigger_;
  bool placeSet_[kPlaceKeys.size()] = {};
  bool anyPlace_ = false;  // one of placeSet_
  std::string_view place_[kPlaceKeys.size()];
  List roles_;
  std::string_view locale_;
  // The resolutions by (rule, type, position) and the actor's roles, sorted
  // when a finding first asks for them: a scan of the request's lists for
  // every finding made a forEach rule cost the product of the request's
  // elements and its resolutions or roles.
  struct ResolutionKey {
    std::string_view rule, type;
    size_t at;
  };
  mutable std::vector<ResolutionKey> resolutionIndex_;
  mutable bool resolutionsIndexed_ = false;
  mutable std::vector<std::string_view> roleIndex_;
  mutable bool rolesIndexed_ = false;
};

}  // namespace quorvane::eval
