// Generic JSON values: the form in which tool arguments arrive and tool
// results travel. They are ordinary values of the value model with two
// rules of their own: every number holds the text of a double (the nearest
// double of what was written, in the shortest form that reads back as it),
// and objects are written with their keys in ascending byte order.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::mcp {

// The text a double is written as: the shortest round-trip digits, fixed
// form from 1e-6 up to 1e21, exponent form outside ("1e-7", "1.5e+21"),
// "-0" for negative zero.
std::string floatText(double x);

// Makes a tree that the caller alone holds (as the JSON reader made it) a
// generic value where it lies: every number replaced by the text of its
// nearest double, nothing copied, so that a large value read from a line
// costs its tree once. A number beyond the range of a double fails with
// "<path>: <text> is out of range", the path of host/records/kinds.h
// ("arguments.max_files: 1e400 is out of range"), the numbers before it
// replaced; a decimal (which no document holds) with "json: unsupported
// value: a decimal". With member, the paths begin with it: the value is
// that member of the object the caller was given.
quorvane::Status generic(quorvane::Value& v, std::string_view member = "");

// The error generic would give for the value, found without converting or
// building anything; Ok when it would give none.
quorvane::Status checkGeneric(const quorvane::Value& v);

// A JSON text read into a generic value: the reader's errors, or those of
// generic.
quorvane::StatusOr<quorvane::Value> decodeGeneric(std::string_view json);

// A value written with its object keys sorted: compact (indent empty) or
// indented, HTML escaping on or off. The encoder's errors.
quorvane::StatusOr<std::string> writeGeneric(const quorvane::Value& v, std::string_view indent, bool escapeHTML);

// The number as a double when the value is a number, else nothing: the
// flag tells which.
bool numberValue(const quorvane::Value& v, double& out);

}  // namespace quor::mcp
