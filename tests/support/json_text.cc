/*
 * Parses JSON text for tests and, on request, normalizes the result. A failure is recorded without
 * stopping the test, so the caller carries on with null.
 */
#include "json_text.h"

#include <gtest/gtest.h>

#include <utility>

#include "quorvane/json/json.h"

namespace quortest {

using quorvane::StatusOr;
using quorvane::Value;

Value json(std::string_view text) {
  StatusOr<Value> v = quorvane::ParseJSON(text);
  if (!v.ok()) {
    ADD_FAILURE() << "not JSON: " << v.status().text() << "\n" << text;
    return Value();
  }
  return std::move(*v);
}

Value normalizedJson(std::string_view text) {
  StatusOr<Value> v = quorvane::ParseJSON(text);
  if (!v.ok()) {
    ADD_FAILURE() << "not JSON: " << v.status().text() << "\n" << text;
    return Value();
  }
  // Checked apart from parsing, so the message tells which step refused the text.
  StatusOr<Value> n = quorvane::normalize(*v);
  if (!n.ok()) {
    ADD_FAILURE() << "not normalized: " << n.status().text() << "\n" << text;
    return Value();
  }
  return std::move(*n);
}

}  // namespace quortest
