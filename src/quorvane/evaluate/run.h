// The working state of one evaluation and the phase functions. Internal to
// the evaluate package: built by the driver, dropped when it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/evaluate/compiled.h"
#include "quorvane/evaluate/request.h"
#include "quorvane/evaluate/result.h"
#include "quorvane/expression/expression.h"
#include "quorvane/json/value.h"

namespace quorvane::eval {

// One accepted write: the value and the rule that wrote it (null: none yet).
struct Write {
  Value value;
  const Rule* rule = nullptr;
};

// setPointer with the pointer already split (at least one segment).
void setSegments(const Object& target, const std::vector<std::string>& segments,
                 const Value& value);

class Run {
 public:
  Run(const CompiledManifest& cm, const RequestMembers& request, const Operators* operators);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Result take() { return std::move(result_); }
  void execute();

  // The phase functions of one rule; each raises EvalError.
  void computeRule(const Rule& r);
  void stateRule(const Rule& r);
  void validationRule(const Rule& r);
  void actionRule(const Rule& r);

 private:
  bool applies(const Rule& r) const;
  static bool whenHolds(const Rule& r, const Scope& scope);
  // Returns when the current write is to be dropped; raises otherwise.
  void resolveConflict(const Rule& earlier, const Rule& current, std::string_view what) const;
  // One pass; `element` is the list index of a forEach pass (its fields are
  // made only when it reports a finding), kNoElement otherwise.
  static constexpr size_t kNoElement = static_cast<size_t>(-1);
  void validationPass(const Rule& r, const Scope& scope, const std::vector<std::string>& fields,
                      size_t element);
  const MessageTemplate& messageText(const Rule& r);
  // The request's resolution for the rule id and kind (a later one replaces
  // an earlier one), or null.
  const Object* resolution(std::string_view rule, std::string_view kind) const;
  bool actorHasOneOf(const std::vector<std::string>& roles) const;
  void recordError(const Rule& r, const EvalError& e);

  const CompiledManifest& cm_;
  Scope scope_;
  Object data_;
  // Copies, not views: a caller's hand-made request may share an object
  // between `data`, which compute rules change, and the members read here.
  std::string entity_, operation_;
  bool hasTrigger_ = false;
  std::string trigger_;
  bool placeSet_[4] = {false, false, false, false};
  std::string place_[4];
  std::vector<Object> resolutions_;  // the request's resolutions, in order
  List roles_;
  std::string locale_;
  bool chainBuilt_ = false;              // the chain is built for the first message
  std::vector<std::string_view> chain_;  // the locale chain, tried from the back
  Result result_;

  std::vector<Write> computeWrites_;  // by pointer number
  std::vector<Write> committed_;      // by (field, property) number
  std::vector<const StateSetting*> pending_;
  std::vector<int32_t> groupPos_;                    // by group number: position in groupList_
  std::vector<std::pair<uint32_t, Object>> groupList_;  // group number, state set
};

}  // namespace quorvane::eval
