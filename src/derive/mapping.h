// The schema walk: from the entity schema of a derivation to validation
// rules, one rule per structural constraint, and to skips (a JSON Pointer
// into the source document and a reason) for every constraint that has no
// faithful rule.
//
// The walk follows local references, descends into nested objects and
// reaches the objects inside a list through forEach, one level deep. Rules
// and skips come out in a fixed order: for one property its required rule
// (from the parent object), then type, enum, min-length, max-length,
// pattern, format, minimum, exclusive-minimum, maximum, exclusive-maximum,
// multiple-of, min-items, max-items, then its list entries and its own
// properties.
//
// Every rule has the id <entity>.<names...>.<constraint> in kebab case, a
// title, a target, a guard (when) that keeps it to values of the right type,
// an assertion and a finding whose code the driver fills in.
//
// Hostile schemas stay harmless: references that come back to a schema that
// is being walked, or that only ever point at each other, end in a skip;
// object schemas nested more than kMaxObjectDepth levels deep (reachable only
// through chains of references) are skipped. References also let a small
// schema name the same constraints many times over (ten references to ten
// references to a schema of two thousand constraints), so the whole walk
// spends from one budget, kWorkBudget: every property visited, every rule
// and every skip costs a fixed amount plus the bytes of the text it carries
// (enum entries and patterns included). When the budget is spent the walk
// stops with an error, long before memory or time could run out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::derive {

inline constexpr size_t kMaxObjectDepth = 512;
inline constexpr size_t kWorkBudget = size_t{16} << 20;

struct Skip {
  std::string pointer;
  std::string reason;
};

// Where a value lives in the data that a rule sees.
struct Place {
  std::string listPointer;          // data pointer of the enclosing list; empty outside lists
  std::vector<std::string> fields;  // property names from the data root or the list entry
  std::vector<std::string> names;   // property names from the entity root, across lists
  // The words of the names and of the fields, and the kebab forms of the
  // names joined by "." (each name is split into words once).
  std::string nameWords, fieldWords, idPath;

  bool inList() const { return !listPointer.empty(); }
  // var(data.a.b) or var(item.a.b).
  quorvane::Value variable() const;
  // The enclosing object's variable, when there is one to guard on.
  std::optional<quorvane::Value> parent() const;
  Place child(const std::string& name) const;
  // The place of the entries of the list at this place.
  Place elements() const;
  // The rule's target field: "/" and the field segments.
  std::string pointer() const;
};

// One row of the not-derived table.
struct NotDerived {
  std::string_view keyword;
  std::string_view reason;
};
// The 21 keywords that are never derived, in their fixed order.
const std::vector<NotDerived>& notDerivedTable();
// Whether a member of a schema is reported: every keyword of the table
// except additionalProperties with the value true.
bool reportsNotDerived(const NotDerived& row, const quorvane::Value& value);

// One derivation's walk state.
class Derivation {
 public:
  Derivation(quorvane::Object root, std::string entity, bool jsonSchema);

  // Follows local references from a schema value at a pointer; the object
  // reached and its pointer, or nothing (with a skip where one is due).
  std::optional<std::pair<quorvane::Object, std::string>> resolve(const quorvane::Value& schema, std::string pointer);
  // Derives the properties and the required list of an object schema.
  void object(const quorvane::Object& schema, const std::string& pointer, const Place& place);

  void skip(std::string pointer, std::string reason);

  const std::vector<quorvane::Object>& rules() const { return rules_; }
  const std::vector<Skip>& skips() const { return skips_; }
  // Ok, or the error that stopped the walk (a schema too large to derive).
  // Once stopped, no rule or skip is added.
  const quorvane::Status& status() const { return status_; }

 private:
  // One rule before its id and cost are known. A rule is named by the
  // keyword it derives from: its id ends in the keyword's kebab form
  // ("minLength" -> "min-length") and its message is "generated.<keyword>";
  // `pointer` is the keyword's place in the schema (x-generated-from).
  struct RuleDraft {
    RuleDraft(std::string_view keyword, std::string pointer, std::optional<quorvane::Value> guard,
              quorvane::Value assertion, std::string title);

    std::string suffix;
    std::string pointer;
    std::string title;  // with "{}" where the label goes
    std::optional<quorvane::Value> guard;
    quorvane::Value assertion;
    std::string message;
    std::vector<std::pair<std::string, quorvane::Value>> extra;  // the finding's args after "field"
  };

  void value(const quorvane::Object& schema, const std::string& pointer, const Place& place);
  void elements(const quorvane::Value& items, const std::string& pointer, const quorvane::Value& listGuard,
                const Place& place);
  void rule(const Place& place, RuleDraft draft);
  void lengthOrCount(const quorvane::Object& schema, const std::string& pointer, const Place& place,
                     std::string_view keyword, bool items);
  void bound(const quorvane::Object& schema, const std::string& pointer, const Place& place, size_t row);
  bool stopped() const { return !status_.ok(); }
  // Takes cost from the budget; false (and the walk stopped) once it is
  // spent.
  bool spend(size_t cost);

  quorvane::Object root_;
  std::string entity_;
  std::string entityID_;  // kebab(entity)
  bool jsonSchema_;
  std::vector<quorvane::Object> rules_;
  std::vector<Skip> skips_;
  std::map<std::string, std::string, std::less<>> taken_;  // rule id -> constraint pointer
  std::vector<std::string> stack_;
  std::map<std::string, size_t, std::less<>> onStack_;  // the pointers of stack_, counted
  size_t budget_ = kWorkBudget;
  quorvane::Status status_;
};

// The type check of a variable against a schema's "type": the check
// expression and its words ("text", "a whole number", "text or a number"),
// or nothing (a skip at pointer/type for a type that is not a JSON Schema
// type; silence for "null" alone).
std::optional<std::pair<quorvane::Value, std::string>> typeCheck(Derivation& d, const quorvane::Value& variable,
                                                                 const quorvane::Object& schema,
                                                                 const std::string& pointer);

// Empty when the engine's matches accepts the pattern (it lies in the
// portable subset and compiles), otherwise the engine's reason without its
// "pattern %q: " prefix.
std::string matchesRefusal(std::string_view pattern);

// Name operations: fooBar -> foo bar, HTTPServer -> http server,
// beneficiaryIBAN -> beneficiary iban, zip_code -> zip code.
std::vector<std::string> words(std::string_view text);
std::string kebab(std::string_view text);
// The text with its first character upper-cased.
std::string capitalized(std::string s);
// The words of all the names, the first character upper-cased.
std::string label(const std::vector<std::string>& names);
// "1 entry", "2 entries", "3 characters".
std::string count(std::string_view numberText, std::string_view noun);
// JSON Pointer escaping of one segment.
std::string escape(std::string_view name);

// A number whose text is a non-negative whole number without point or
// exponent.
bool isCount(const quorvane::Value& v);
// Whether a number text is greater than zero.
bool positive(std::string_view numberText);
// null, 0, "", false, {} and [] are false. A number is judged by its
// nearest double: false when that is zero, so 0.0, -0 and a text too small
// for a double (1e-400) are false too; one too large for a double is true.
bool truthy(const quorvane::Value& v);

// Expression builders: {op, args} and {var}.
quorvane::Value call(std::string_view op, std::vector<quorvane::Value> args);
quorvane::Value var(std::string_view path);

}  // namespace quor::derive
