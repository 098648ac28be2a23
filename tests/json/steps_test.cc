// The steps over accepted texts: the walks over an object's members and a
// list's elements, with and without the spans the validating mode notes,
// and the compact form of a text. Each text is walked in a buffer of
// exactly its size, so that a step that reads past the end trips the
// sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/json/json.h"
#include "quorvane/json/steps.h"

namespace quorvane {
namespace {

// The text in a heap buffer of exactly its size.
struct Exact {
  explicit Exact(std::string_view text) : bytes(std::make_unique<char[]>(text.size())), size(text.size()) {
    std::memcpy(bytes.get(), text.data(), text.size());
  }
  const char* begin() const { return bytes.get(); }
  const char* end() const { return bytes.get() + size; }
  std::string_view view() const { return std::string_view(bytes.get(), size); }
  std::unique_ptr<char[]> bytes;
  size_t size;
};

// The members as "key=value" joined by " | ", the key decoded, the value's
// bytes as written.
std::string members(JsonMembers walk) {
  std::string out;
  while (walk.next()) {
    if (!out.empty()) out += " | ";
    out += jsonStringText(walk.key()) + "=" + std::string(walk.value());
  }
  return out;
}

struct WalkCase {
  std::string_view text;  // an object or a list, white space around it allowed
  std::string_view want;
};

// clang-format off
const WalkCase kObjects[] = {
    {"{}", ""},
    {" \n\t{ \r\n } ", ""},
    {R"({"a":1})", "a=1"},
    {R"({ "a" : 1 , "b" :"x" })", "a=1 | b=\"x\""},
    {"{\n  \"a\": -1.5e+3,\n  \"b\": true,\n  \"c\": null,\n  \"d\": false\n}", "a=-1.5e+3 | b=true | c=null | d=false"},
    {R"({"":0,"\"":1,"\\":2})", "=0 | \"=1 | \\=2"},
    // Keys decoded, escapes, surrogate pairs and bytes that are not ASCII.
    {R"({"\u0061\n":"\ud83d\ude00","é":"\\ud800"})", "a\n=\"\\ud83d\\ude00\" | \xC3\xA9=\"\\\\ud800\""},
    // Strings holding brackets, quotes, commas and colons; nested values.
    {R"({"k]":"}],{\"[:","v":[{"x":"]"},[],{}],"w":{"y":{"z":[1,[2]]}}})",
     R"(k]="}],{\"[:" | v=[{"x":"]"},[],{}] | w={"y":{"z":[1,[2]]}})"},
    // A repeated key comes each time it is written.
    {R"({"a":1,"b":2,"a":{"a":3}})", R"(a=1 | b=2 | a={"a":3})"},
    {"{\"long key past sixteen bytes\"   :   \"a long value past sixteen bytes\"}",
     "long key past sixteen bytes=\"a long value past sixteen bytes\""},
};
const WalkCase kLists[] = {
    {"[]", ""},
    {" [ \n ] ", ""},
    {"[1]", "1"},
    {R"([ 1 , "a,]" ,{"b":[2,3]} , [[]],true,null ])", R"(1 | "a,]" | {"b":[2,3]} | [[]] | true | null)"},
    {"[\"\\\"]\",\n\t-0.5e-2\n]", "\"\\\"]\" | -0.5e-2"},
};
// clang-format on

TEST(JsonSteps, MembersOfAnObjectInTheOrderWritten) {
  for (const WalkCase& c : kObjects) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ValidateJSON(c.text));
    const Exact text(c.text);
    const char* open = jsonSpaceEnd(text.begin(), text.end());
    EXPECT_EQ(members(JsonMembers(open, text.end())), c.want);
    // With every list and object noted, a value is stepped over by its span:
    // the same members.
    Spans spans;
    ASSERT_TRUE(ValidateJSON(text.view(), &spans, 0));
    EXPECT_EQ(members(JsonMembers(open, text.end(), text.begin(), spans)), c.want);
    // And inside a list, as the value of a member.
    const std::string wrapped = "[{\"x\":" + std::string(c.text) + "}]";
    const Exact outer(wrapped);
    JsonMembers inner(outer.begin() + 1, outer.end());
    ASSERT_TRUE(inner.next());
    EXPECT_EQ(inner.value(), c.text.substr(c.text.find('{'), c.text.rfind('}') + 1 - c.text.find('{')));
    EXPECT_FALSE(inner.next());
    EXPECT_FALSE(inner.next());  // and stays past the last
  }
}

TEST(JsonSteps, ElementsOfAList) {
  for (const WalkCase& c : kLists) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(ValidateJSON(c.text));
    const Exact text(c.text);
    std::string got;
    for (JsonElements e(jsonSpaceEnd(text.begin(), text.end()), text.end()); e.next();) {
      if (!got.empty()) got += " | ";
      got += e.value();
    }
    EXPECT_EQ(got, c.want);
  }
}

// A noted span is taken as it is: the walk does not look inside it.
TEST(JsonSteps, MembersStepOverANotedSpanAtOnce) {
  const Exact text(R"({"a":[1,2,3],"b":4})");
  const Spans spans = {{5, 8}};  // claims that the list at 5 ends after "[1,"
  JsonMembers walk(text.begin(), text.end(), text.begin(), spans);
  ASSERT_TRUE(walk.next());
  EXPECT_EQ(walk.value(), "[1,");
}

TEST(JsonSteps, CompactTextKeepsStringsAsWrittenAndRepairsUTF8) {
  struct Case {
    std::string_view text, want;
  };
  // clang-format off
  const Case cases[] = {
      {"1", "1"},
      {"-1.50e+3", "-1.50e+3"},
      {" { \"k\" :\t[ 1 ,\n{ } , \"x y\" ] ,\r\n\"k\" : 2 } ", R"({"k":[1,{},"x y"],"k":2})"},
      {R"("\u0041\n\"  <&> \"\/")", R"("\u0041\n\"  <&> \"\/")"},
      {"[\"\\\\\", \" \\\\\\\" \"]", "[\"\\\\\",\" \\\\\\\" \"]"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"[\"a\xFF\", \"\xC3\", \"\xED\xA0\x80\"]", R"(["a\ufffd","\ufffd","\ufffd\ufffd\ufffd"])"},
      {"{\"a long key of more than sixteen bytes\" : \"and a value as long as that, with  blanks\"}",
       "{\"a long key of more than sixteen bytes\":\"and a value as long as that, with  blanks\"}"},
  };
  // clang-format on
  for (const Case& c : cases) {
    ASSERT_TRUE(ParseJSON(c.text).ok()) << c.text;
    const Exact text(c.text);
    EXPECT_EQ(jsonCompact(text.view()), c.want) << c.text;
  }
}

}  // namespace
}  // namespace quorvane
