// The records of one evaluation: the Result with its findings, effects and
// commands, and the Place of a finding. Each record has one JSON form with a
// fixed key order (jsonValue), in which a few keys are left out when they are
// empty; that form is what every reader sees (the command line prints it
// indented, the engine answers with it, the golden tests compare against it).
//
// The records refer to the values the evaluation built without copying them:
// a value effect's `value` is the very value written into the request's data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane {

// The places a rule's target names, in the order page, screen, section,
// component.
struct Place {
  std::string page, screen, section, component;

  // Only the members whose text is not empty, in that order ({} when none).
  Object jsonValue() const;
};

struct Finding {
  std::string rule;
  std::string code;
  std::string severity;
  std::string message;              // placeholders filled
  std::vector<std::string> fields;  // JSON pointers
  bool blocking = false;
  std::string status;      // "open", "acknowledged" or "accepted"
  std::string resolution;  // "none", "acknowledge" or "accept-risk"
  std::string source;      // the rule's origin
  std::optional<Place> location;
  std::vector<std::string> acceptableBy;
  std::string detail;  // the evaluation error's message for a rule that failed

  // rule, code, severity, message, fields, blocking, status, resolution,
  // source, then location (when set), acceptableBy (when not empty) and
  // detail (when not empty).
  Object jsonValue() const;
  // Compact JSON text of jsonValue (numbers canonical).
  StatusOr<std::string> MarshalJSON() const;
};

struct Effect {
  std::string type;  // "value" or "state"
  std::string field;
  Value value;  // value effects: the written value (null when none)
  Object set;   // state effects: the properties in the order first set (absent when none)
  std::string rule;

  // type, field, then `set` when type is exactly "state", else `value`
  // (also when null), then rule.
  Object jsonValue() const;
  StatusOr<std::string> MarshalJSON() const;
};

struct Command {
  std::string name;
  std::string type;
  std::string rule;
  std::string idempotencyKey;
  Object payload;  // absent: written as null
  std::string ref;
  bool hasRef = false;  // the declaration states `ref` as a text

  // name, type, rule, idempotencyKey, payload, then ref when hasRef is set or
  // ref is not empty.
  Object jsonValue() const;
  StatusOr<std::string> MarshalJSON() const;
};

struct Result {
  std::string ruleset;
  std::string version;
  std::string checksum;
  std::string decision;  // "allow" or "deny"
  std::vector<Finding> findings;
  std::vector<Effect> effects;
  std::vector<Command> commands;

  // ruleset, version, checksum, decision, findings, effects, commands; the
  // three lists always written, [] when empty.
  Object jsonValue() const;
  StatusOr<std::string> MarshalJSON() const;
};

// The compact JSON text of the result's jsonValue, as the value writer gives
// it (numbers as they are held, not normalized), appended to out: written
// straight from the records, without building the objects first.
void appendResult(std::string& out, const Result& result);

}  // namespace quorvane
