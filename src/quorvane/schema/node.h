// The compiled form of a schema, private to the schema package.
//
// Every schema object reached from the root (through any keyword, "$ref"
// included) becomes one Node, made once when the schema is compiled: the
// keywords that apply are decoded, bounds read as decimals, patterns compiled,
// "required" and "properties" turned into lists and hash maps, and the texts
// that messages quote (a "type" or "enum" value, a bound, a pattern, a "not"
// schema) written in advance. Validation then never looks at the schema's
// JSON again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quorvane/base/text.h"
#include "quorvane/decimal/decimal.h"
#include "quorvane/json/value.h"
#include "quorvane/pattern/pattern.h"

namespace quorvane::schema_detail {

// The names "type" knows, one bit each.
enum TypeBit : uint8_t {
  kTypeNull = 1 << 0,
  kTypeBoolean = 1 << 1,
  kTypeString = 1 << 2,
  kTypeNumber = 1 << 3,
  kTypeInteger = 1 << 4,
  kTypeArray = 1 << 5,
  kTypeObject = 1 << 6,
};

// The bit of a type name; 0 for a name that no value has.
uint8_t typeBit(std::string_view name);

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct Node;
using NodeMap = std::unordered_map<std::string, const Node*, TextHash, std::equal_to<>>;

struct Node {
  // A schema that is not an object: false refuses everything, every other
  // value (true, null, a number ...) allows everything.
  enum class Form : uint8_t { AllowAll, RefuseAll, Object };
  Form form = Form::AllowAll;

  // "$ref": the resolved schema; null when absent or when it resolves to
  // nothing (which allows everything).
  const Node* ref = nullptr;

  bool hasType = false;
  uint8_t typeMask = 0;
  std::string typeShow;

  bool hasEnum = false;
  List enumList;
  bool enumAllStrings = false;  // then enumStrings holds every entry
  TextSet enumStrings;
  std::string enumShow;

  bool hasConst = false;
  Value constValue;
  std::string constShow;

  // Lists.
  bool listKeywords = false;
  const Node* items = nullptr;
  std::optional<Decimal> minItems, maxItems;
  bool uniqueItems = false;

  // Numbers.
  bool hasMinimum = false;
  Decimal minimum;
  std::string minimumShow;

  // Objects.
  bool objectKeywords = false;
  bool hasRequired = false;
  std::vector<std::string> required;  // a non-string entry names ""
  bool hasProperties = false;
  NodeMap properties;
  std::vector<std::pair<PatternPtr, const Node*>> patternProperties;
  const Node* additional = nullptr;  // "additionalProperties" when present
  bool additionalFalse = false;      // ... and it is the boolean false
  const Node* propertyNames = nullptr;
  std::optional<Decimal> minProperties;

  // Strings.
  bool stringKeywords = false;
  std::optional<Decimal> minLength;
  PatternPtr pattern;
  std::string patternShow;

  // Applicators.
  bool hasAnyOf = false;
  std::vector<const Node*> anyOf;
  std::vector<const Node*> allOf;
  const Node* notSchema = nullptr;
  std::string notShow;
  const Node* ifSchema = nullptr;
  const Node* thenSchema = nullptr;
};

// Whether two elements of the list are equal (deep equality).
bool hasDuplicates(const List& list);

// Whether a pattern finds a match anywhere in the text. Texts that are not
// valid UTF-8 are searched with each invalid byte read as U+FFFD.
bool matchesPattern(const Pattern& pattern, std::string_view text);

}  // namespace quorvane::schema_detail
