// The precompiled form of one manifest: everything an evaluation reads from
// the manifest, worked out once. Internal to the evaluate package.
//
// Rules are sorted per phase (priority highest first, stable), so that a
// request only filters them. Every expression is compiled, every pointer is
// split, every message template is parsed, and the places where compute and
// state writes may meet are numbered, so that the per-request tables are
// plain vectors indexed by those numbers instead of maps keyed by text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/decimal/decimal.h"
#include "quorvane/evaluate/messages.h"
#include "quorvane/evaluate/request.h"
#include "quorvane/evaluate/result.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/node.h"
#include "quorvane/json/value.h"

namespace quorvane {

namespace eval {

enum class Phase : uint8_t { kCompute, kState, kValidation, kAction, kNone };

// One compute assignment.
struct Assignment {
  std::string field;        // the pointer text as written
  uint32_t slot = 0;        // number of the pointer text among all assignments
  bool defaultMode = true;  // mode absent or the text "default"
  Expr current;             // {"var": pointerPath(field)}, for the default mode
  Expr value;
  std::vector<expr::Segment> keys;  // pointerSegments(field) as member keys to look up
  std::string effectHead;           // {"type":"value","field":<field>,"value":
};

// One property of one state effect, in list and key order.
struct StateSetting {
  std::string field;
  std::string property;
  Value value;         // the manifest's constant, never evaluated
  uint32_t key = 0;    // number of (field, property)
  uint32_t group = 0;  // number of (field, rule id)
  std::string what;    // "<property> of <field>", for the conflict message
  std::string json;    // "<property>":<value>, the member of the effect's set
};

struct CommandSpec {
  std::string name, type, ref;
  bool hasRef = false;
  std::vector<Expr> keyParts;
  std::vector<std::pair<std::string, Expr>> payload;
  // The fixed JSON pieces of its commands (see Rule).
  std::string head;                      // {"name":..,"type":..,"rule":..,"idempotencyKey":
  std::vector<std::string> payloadKeys;  // "<name>": of each payload member
  std::string tail;                      // ,"ref":.. when written, and }
};

// One pass of a typed validation rule over a bound field.
struct TypePass {
  std::string pointer;
  Expr value;              // {"var": pointerPath(pointer)}
  std::string fieldsJson;  // ,"fields":[<pointer>]
  Value field;             // the pointer as a string value, bound to `field`
};

struct LocalizedTemplate {
  std::string locale;
  MessageTemplate tmpl;
  uint32_t localeId = 0;  // the locale's number in CompiledManifest::locales
};

enum class Severity : uint8_t { kError, kWarning, kOther };

// A rule's condition on one place: none, a text to equal, or a value that
// no request's place (always a text) can equal.
struct PlaceCondition {
  enum Kind : uint8_t { kNone, kText, kNever } kind = kNone;
  std::string text;
};

struct Rule {
  Object object;
  Phase phase = Phase::kNone;
  std::string id, origin;
  Decimal priority;
  bool hasWhen = false;
  Expr when;

  // Selection (the parts that depend on the request).
  bool entityBound = false;  // target.entity present: must equal the request's entity
  std::string entity;
  std::vector<std::string> operations;  // the text elements
  bool triggersList = true;
  std::vector<std::string> triggers;         // the text elements (default: submit)
  PlaceCondition places[kPlaceKeys.size()];  // in the order of kPlaceKeys
  // The same by number (CompiledManifest::entities and ::operations): the
  // number of entity, and a bit for each of its operations when the manifest
  // names at most 64 (byOpMask).
  uint32_t entityId = 0;
  uint64_t opMask = 0;

  // Compute.
  std::vector<Assignment> assigns;
  // State.
  std::vector<StateSetting> settings;
  // Action.
  std::vector<CommandSpec> commands;

  // Validation.
  bool typeTarget = false;
  std::vector<std::pair<std::string, std::vector<TypePass>>> typePasses;  // by entity
  bool hasForEach = false;
  std::string forEach;
  Expr forEachList;  // {"var": pointerPath(forEach)}
  std::vector<std::string> targetFields;
  Expr assertion;
  std::string code, severityText;
  Severity severity = Severity::kOther;
  std::vector<std::pair<std::string, Expr>> args;
  MessageTemplate keyTemplate;               // the key itself, when no catalogue has it
  std::vector<LocalizedTemplate> templates;  // the key's template per locale that has it
  // (The templates' placeholders are numbered by the args' names.)
  std::optional<Place> location;
  std::vector<std::string> acceptableBy;
  bool acceptanceAllowed = false;
  bool justificationNone = false;
  bool acknowledgementRequired = false;

  // The fixed pieces of this rule's findings and effects in their compact
  // JSON form, escaped once here (the answer writer copies them as they are).
  std::string findingHead;  // {"rule":..,"code":..,"severity":..,"message":
  std::string fieldsJson;   // ,"fields":[..] of targetFields
  std::string findingTail;  // ,"source":.. and location, acceptableBy, }
  std::string failedHead;   // a RULE-EVALUATION-ERROR finding up to its detail
  // fieldsJson, the state of an open finding without a resolution (not
  // blocking, blocking) and findingTail: all that follows the message.
  std::string openTail[2];
  std::string effectTail;  // ,"rule":<id>}
};

// The fixed pieces of a state effect of one (field, rule id) group.
struct GroupJson {
  std::string head;  // {"type":"state","field":<field>,"set":
  std::string tail;  // ,"rule":<id>}
  // When the group's settings all come from one rule: how many there are,
  // and the whole effect once all of them are committed (else 0 and empty).
  uint32_t settings = 0;
  std::string whole;
};

}  // namespace eval

struct CompiledManifest {
  Object manifest;
  uint64_t serial = 0;        // a number no other compiled manifest of the process has
  bool channelKnown = false;  // `channel` is a string
  bool client = false;
  std::string id, version, checksum;
  Value params;      // the params object, or a shared empty one (expressions only read it)
  Object empty;      // a shared empty object for actor and ctx when the request has none
  Value emptyValue;  // Value(empty)
  bool hasFunctions = false;
  std::unique_ptr<Functions> functions;
  std::string defaultLocale;
  bool policyFail = true;  // conflictPolicy absent or the text "fail"

  std::vector<eval::Rule> rules;  // the object elements of `rules`, in manifest order
  // The distinct target entities and operation texts of the rules, numbered
  // in order of first appearance; a request looks its two texts up here once
  // and selects each rule by number.
  std::vector<std::string> entities, operations;
  bool byOpMask = true;  // at most 64 operations: Rule::opMask is exact
  // The catalogue locales of the templates, numbered in order of first
  // appearance: a request ranks each once in its locale chain.
  std::vector<std::string> locales;
  // Per phase, the rules that can ever be selected, sorted by priority.
  std::vector<const eval::Rule*> phases[4];

  uint32_t pointerSlots = 0;                                // distinct compute pointer texts
  uint32_t stateKeys = 0;                                   // distinct (field, property) pairs
  std::vector<std::pair<std::string, std::string>> groups;  // (field, rule id) by number
  std::vector<eval::GroupJson> groupJson;                   // by group number
  // {"ruleset":..,"version":..,"checksum":..,"decision":.., and "findings":
  std::string allowHead, denyHead;
  size_t maxEffects = 0;   // assignments plus groups: room for every effect
  size_t maxCommands = 0;  // command declarations of the action rules
};

namespace eval {

// Builds the compiled form; never fails (what the manifest lacks reads as
// absent, and a missing channel is reported by each evaluation).
std::shared_ptr<const CompiledManifest> compile(const Object& manifest);

}  // namespace eval

}  // namespace quorvane
