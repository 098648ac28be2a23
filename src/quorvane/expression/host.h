// Host custom operators: functions the embedding application supplies under
// names that begin with "x-", and the host form of the values they exchange
// with the interpreter.
//
// A host function receives its arguments in host form: null, booleans and
// strings as they are, numbers as doubles, lists as vectors, objects as
// unordered maps (the key order of the Object is not passed on). It returns a
// host value or an error; a std::exception it throws counts as an error with
// the exception's what() text. The interpreter normalizes the result: doubles
// through floatNumber (NaN and the infinities are refused), integers through
// their digits, maps as Objects with their keys in byte order.
//
// Every call counts against the evaluation's step budget like the built-in
// work on texts and lists: a step for each value in its arguments and its
// result and one per 32 bytes of their texts; a result larger than 64 MiB
// (as kMaxValueBytes counts values) is refused with "value larger than
// 64 MiB". A host function that evaluates expressions itself draws on the
// same budget.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane {

class HostValue;
using HostList = std::vector<HostValue>;
using HostMap = std::unordered_map<std::string, HostValue>;

class HostValue {
 public:
  enum class Type : uint8_t { kNull, kBool, kInt, kDouble, kString, kList, kMap };

  HostValue() = default;                                                // null
  HostValue(std::nullptr_t) {}                                          // NOLINT
  HostValue(bool b) : type_(Type::kBool), b_(b) {}                      // NOLINT
  HostValue(int i) : type_(Type::kInt), i_(i) {}                        // NOLINT
  HostValue(int64_t i) : type_(Type::kInt), i_(i) {}                    // NOLINT
  HostValue(double d) : type_(Type::kDouble), d_(d) {}                  // NOLINT
  HostValue(const char* s) : type_(Type::kString), s_(s) {}             // NOLINT
  HostValue(std::string_view s) : type_(Type::kString), s_(s) {}        // NOLINT
  HostValue(std::string s) : type_(Type::kString), s_(std::move(s)) {}  // NOLINT
  HostValue(HostList l) : type_(Type::kList), list_(std::move(l)) {}    // NOLINT
  HostValue(HostMap m) : type_(Type::kMap), map_(std::move(m)) {}       // NOLINT

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::kNull; }
  bool isBool() const { return type_ == Type::kBool; }
  bool isInt() const { return type_ == Type::kInt; }
  bool isDouble() const { return type_ == Type::kDouble; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return type_ == Type::kString; }
  bool isList() const { return type_ == Type::kList; }
  bool isMap() const { return type_ == Type::kMap; }

  // The accessors read the field of the value's own type; any other type
  // gives that field's empty value.
  bool asBool() const { return b_; }
  int64_t asInt() const { return i_; }
  double asDouble() const { return d_; }
  // An integer or a double as a double.
  double number() const { return isInt() ? static_cast<double>(i_) : d_; }
  const std::string& asString() const { return s_; }
  const HostList& asList() const { return list_; }
  const HostMap& asMap() const { return map_; }

 private:
  Type type_ = Type::kNull;
  bool b_ = false;
  int64_t i_ = 0;
  double d_ = 0;
  std::string s_;
  HostList list_;
  HostMap map_;
};

// A host function: the argument list in host form, a value or an error.
using HostFunction = std::function<StatusOr<HostValue>(const std::vector<HostValue>& args)>;

// Custom operators by name. A name present with an empty function counts as
// absent ("custom operator %s is not registered").
using Operators = std::map<std::string, HostFunction, std::less<>>;

// The host form of an output value (one that went through plain): number
// texts become the nearest double ("number out of range" beyond the range
// of a double); objects become maps; lists lists. Raises EvalError.
HostValue hostValue(const Value& v);

// A host result brought into the value model; errors as normalize gives them
// ("quorvane: NaN and infinity are not JSON numbers").
StatusOr<Value> normalizeHost(const HostValue& v);

// The program's own custom operators, those of the conformance suite:
// x-luhn, x-test-reverse and x-test-sum. Every call builds a new map.
Operators ConformanceOperators();

}  // namespace quorvane
