// Helpers shared by the unit tests: where the public suites and the test
// fixtures are, whole-file reading and directory listing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quortest {

// The folder of the public test suites, or empty when it is absent (tests
// then skip with a message).
std::string suitesDir();
// The tests/ folder of the source tree.
std::string testsDir();
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// The names in a directory ("." and ".." left out), sorted; empty when it
// cannot be read. Left-over temporary files show here.
std::vector<std::string> listDir(const std::string& dir);

}  // namespace quortest
