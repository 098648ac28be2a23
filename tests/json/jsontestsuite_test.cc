// The reader against the public JSON parsing suite: every y_ file parses,
// every n_ file is refused (the deep ones with an error, not a crash), and
// the implementation-defined i_ files give the verdicts listed here; its
// validating mode gives the same verdicts.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "quorvane/json/json.h"
#include "support.h"

namespace quorvane {
namespace {

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.substr(n.size() - 5) == ".json") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What happens to an i_ file: "parse" (read and normalized), "range"
// (read, refused by normalize as outside a double), "error" (refused by the
// reader).
const std::map<std::string, std::string>& iVerdicts() {
  static const std::map<std::string, std::string> v = {
      {"i_number_double_huge_neg_exp.json", "parse"},  // underflows to zero
      {"i_number_huge_exp.json", "range"},
      {"i_number_neg_int_huge_exp.json", "range"},
      {"i_number_pos_double_huge_exp.json", "range"},
      {"i_number_real_neg_overflow.json", "range"},
      {"i_number_real_pos_overflow.json", "range"},
      {"i_number_real_underflow.json", "parse"},
      {"i_number_too_big_neg_int.json", "parse"},  // rounded to the nearest double
      {"i_number_too_big_pos_int.json", "parse"},
      {"i_number_very_big_negative_int.json", "parse"},
      // Bad surrogates and bad UTF-8 become U+FFFD.
      {"i_object_key_lone_2nd_surrogate.json", "parse"},
      {"i_string_1st_surrogate_but_2nd_missing.json", "parse"},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", "parse"},
      {"i_string_UTF-16LE_with_BOM.json", "error"},
      {"i_string_UTF-8_invalid_sequence.json", "parse"},
      {"i_string_UTF8_surrogate_U+D800.json", "parse"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", "parse"},
      {"i_string_incomplete_surrogate_pair.json", "parse"},
      {"i_string_incomplete_surrogates_escape_valid.json", "parse"},
      {"i_string_invalid_lonely_surrogate.json", "parse"},
      {"i_string_invalid_surrogate.json", "parse"},
      {"i_string_invalid_utf-8.json", "parse"},
      {"i_string_inverted_surrogates_U+1D11E.json", "parse"},
      {"i_string_iso_latin_1.json", "parse"},
      {"i_string_lone_second_surrogate.json", "parse"},
      {"i_string_lone_utf8_continuation_byte.json", "parse"},
      {"i_string_not_in_unicode_range.json", "parse"},
      {"i_string_overlong_sequence_2_bytes.json", "parse"},
      {"i_string_overlong_sequence_6_bytes.json", "parse"},
      {"i_string_overlong_sequence_6_bytes_null.json", "parse"},
      {"i_string_truncated-utf-8.json", "parse"},
      {"i_string_utf16BE_no_BOM.json", "error"},
      {"i_string_utf16LE_no_BOM.json", "error"},
      {"i_structure_500_nested_arrays.json", "parse"},
      {"i_structure_UTF-8_BOM_empty_object.json", "error"},  // a byte order mark is refused
  };
  return v;
}

std::string verdict(const std::string& text) {
  StatusOr<Value> v = ParseJSON(text);
  if (!v.ok()) return "error";
  StatusOr<Value> n = normalize(*v);
  if (!n.ok()) return "range";
  // Whatever was read writes out and reads back to the same text.
  StatusOr<std::string> out = Marshal(*n);
  if (!out.ok()) return "write-failed";
  StatusOr<Value> again = ParseJSON(*out);
  if (!again.ok()) return "reread-failed";
  StatusOr<std::string> out2 = Marshal(*again);
  if (!out2.ok() || *out2 != *out) return "unstable";
  return "parse";
}

TEST(JSONTestSuite, Parsing) {
  std::string root = quortest::suitesDir();
  if (root.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  std::string dir = root + "/jsontestsuite/test_parsing";
  std::vector<std::string> names = listDir(dir);
  ASSERT_FALSE(names.empty()) << dir;
  int y = 0, n = 0, i = 0;
  for (const std::string& name : names) {
    std::optional<std::string> text = quortest::readFile(dir + "/" + name);
    ASSERT_TRUE(text.has_value()) << name;
    std::string got = verdict(*text);
    // The validating mode says "parse" exactly where the reader and
    // normalize do.
    EXPECT_EQ(ValidateJSON(*text), got == "parse") << name;
    switch (name[0]) {
      case 'y':
        ++y;
        EXPECT_EQ(got, "parse") << name;
        break;
      case 'n':
        ++n;
        EXPECT_EQ(got, "error") << name;
        break;
      case 'i': {
        ++i;
        auto it = iVerdicts().find(name);
        ASSERT_NE(it, iVerdicts().end()) << "no verdict listed for " << name;
        EXPECT_EQ(got, it->second) << name;
        break;
      }
    }
  }
  std::cout << "JSONTestSuite: " << y << " y_, " << n << " n_, " << i << " i_ files checked\n";
}

TEST(JSONTestSuite, Transform) {
  std::string root = quortest::suitesDir();
  if (root.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  std::string dir = root + "/jsontestsuite/test_transform";
  // Each file reads; what it normalizes to is fixed by the number and
  // string rules.
  std::map<std::string, std::string> want = {
      {"number_1.0.json", "[1]"},
      {"number_1.000000000000000005.json", "[1]"},
      {"number_1000000000000000.json", "[1000000000000000]"},
      {"number_10000000000000000999.json", "[10000000000000000000]"},
      {"number_1e-999.json", "[0]"},
      {"number_1e6.json", "[1000000]"},
      {"number_-9223372036854775808.json", "[-9223372036854776000]"},
      {"number_-9223372036854775809.json", "[-9223372036854776000]"},
      {"number_9223372036854775807.json", "[9223372036854776000]"},
      {"number_9223372036854775808.json", "[9223372036854776000]"},
      {"object_same_key_different_values.json", "{\"a\":2}"},
      {"object_same_key_same_value.json", "{\"a\":1}"},
      {"object_same_key_unclear_values.json", "{\"a\":0}"},
      {"string_with_escaped_NULL.json", "[\"A\\u0000B\"]"},
  };
  for (const std::string& name : listDir(dir)) {
    std::optional<std::string> text = quortest::readFile(dir + "/" + name);
    ASSERT_TRUE(text.has_value());
    StatusOr<Value> v = ParseJSON(*text);
    ASSERT_TRUE(v.ok()) << name << ": " << v.status().text();
    StatusOr<std::string> out = Marshal(*v);
    ASSERT_TRUE(out.ok()) << name;
    auto it = want.find(name);
    if (it != want.end()) {
      EXPECT_EQ(*out, it->second) << name;
    }
  }
}

}  // namespace
}  // namespace quorvane
