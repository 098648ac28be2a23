// JSON texts written in tests, as values: the one helper every unit test
// uses instead of calling the reader and testing its status by hand.
#pragma once

#include <string_view>

#include "quorvane/json/value.h"

namespace quortest {

// The value of a JSON text, numbers as written (not normalized). A text that
// does not parse fails the running test (naming the text and the reader's
// error) and gives null.
quorvane::Value json(std::string_view text);

// The value of a JSON text brought into the model as the loaders bring a
// document (quorvane::normalize: canonical number texts); a failure to
// parse or to normalize fails the running test and gives null.
quorvane::Value normalizedJson(std::string_view text);

}  // namespace quortest
