// Generic values: a number no double carries is refused with the path of
// the member or item that holds it.
#include <gtest/gtest.h>

#include <string>

#include "mcp/generic.h"

namespace quor::mcp {
namespace {

TEST(McpGenericTest, ANumberOutOfRangeIsNamedByItsPath) {
  struct Case {
    std::string json, want;
  } cases[] = {
      {R"({"name": "analyze", "arguments": {"max_files": 1e400}})", "arguments.max_files: 1e400 is out of range"},
      {R"({"a": [1, {"b": [2, -1e999]}]})", "a[1].b[1]: -1e999 is out of range"},
      {"1e400", "1e400 is out of range"},
      {R"({"a": [1e-400, 5e-324]})", "ok"},  // underflow reads as the nearest double
  };
  for (const Case& c : cases) {
    auto v = decodeGeneric(c.json);
    EXPECT_EQ(v.ok() ? "ok" : v.status().text(), c.want) << c.json;
  }
}

}  // namespace
}  // namespace quor::mcp
