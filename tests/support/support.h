// Helpers shared by the unit tests: where the public suites and the test
// fixtures are, and whole-file reading.
#pragma once

#include <optional>
#include <string>

namespace quortest {

// The folder of the public test suites, or empty when it is absent (tests
// then skip with a message).
std::string suitesDir();
// The tests/ folder of the source tree.
std::string testsDir();
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

}  // namespace quortest
