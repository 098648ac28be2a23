#include "host/records/keys.h"

#include <gtest/gtest.h>

#include <string_view>

namespace quor::host {
namespace {

struct KeyCase {
  std::string_view key;
  std::string_view member;
  bool want;
};

// One rule for every decoder of the tool's own records: ASCII letters in
// either case, and the Kelvin sign and the long s for k and s; no other
// character stands for an ASCII letter.
TEST(RecordKeys, MatchExactlyOrWithoutLetterCase) {
  const KeyCase cases[] = {
      {"rules", "rules", true},
      {"RULES", "rules", true},
      {"Rules", "rules", true},
      {"idPrefix", "idPrefix", true},
      {"IDPREFIX", "idPrefix", true},
      {"idprefix", "idPrefix", true},
      {"jsonrpc", "jsonrpc", true},
      {"j\xc5\xbfonrpc", "jsonrpc", true},  // long s for s
      {"J\xc5\xbfONRPC", "jsonrpc", true},
      {"file\xc5\xbf", "files", true},
      {"\xe2\x84\xaa"
       "ey",
       "key", true},  // Kelvin sign for k
      {"\xe2\x84\xaa"
       "EY",
       "KEY", true},
      {"\xc4\xb1"
       "d",
       "id", false},  // dotless i is not i
      {"\xc4\xb0"
       "D",
       "id", false},  // capital I with a dot is not I
      {"\xc4\xb1"
       "d",
       "\xc4\xb1"
       "d",
       true},  // but is itself
      {"stra\xc3\x9f"
       "e",
       "strasse", false},  // no fold makes two letters of one
      {"m\xc3\xa9thod", "method", false},
      {"r\xc3\xa9gles", "R\xc3\x89GLES", false},  // letters outside ASCII keep their case
      {"id ", "id", false},
      {"i", "id", false},
      {"", "id", false},
      {"", "", true},
      {"a_b", "A_B", true},
      {"a_b", "a-b", false},
      {"[", "{", false},  // punctuation is not letter case, though its bytes differ by one bit
      {"@", "`", false},
      {"s\xff", "s\xff", true},  // a byte that is not UTF-8 matches itself
      {"s\xff", "s\xfe", false},
      {"\xc4", "\xc4\xb1", false},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(keyMatches(c.key, c.member), c.want) << "key \"" << c.key << "\" member \"" << c.member << "\"";
  }
}

}  // namespace
}  // namespace quor::host
