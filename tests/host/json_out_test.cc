// The general encoder: escaping with HTML escaping on and off, layout, key
// order, and the values it refuses.
#include <gtest/gtest.h>

#include "host/records/json_out.h"
#include "quorvane/json/json.h"

namespace quor::host {
namespace {

using quorvane::List;
using quorvane::Object;
using quorvane::Value;

// Compares the encoder's exact output for values built by hand and for one parsed document. Errors
// are folded into the same string as results, behind an "error: " prefix, so one comparison covers
// both and an unexpected failure shows its text. The last test covers the helpers that fill
// objects, judged by the keys they leave and their order.
std::string enc(const Value& v, JsonOptions o) {
  auto r = encodeJSON(v, o);
  return r.ok() ? *r : "error: " + r.status().text();
}

TEST(JsonOutTest, StringEscapes) {
  JsonOptions compact{.indent = ""};
  JsonOptions html{.indent = "", .escapeHTML = true};
  std::string in = std::string("<a&b>\"\\\b\f\n\r\t") + '\x01' + '\x7f' + "\u2028\u2029\u00e9" + '\xff' + "z";
  EXPECT_EQ(enc(Value::String(in), compact), "\"<a&b>\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7f\\u2028\\u2029\u00e9\\ufffdz\"");
  EXPECT_EQ(enc(Value::String("<a&b>"), html), "\"\\u003ca\\u0026b\\u003e\"");
  // Keys are escaped the same way.
  Object o = Object::New();
  o.Set("<k>", Value::Bool(true));
  EXPECT_EQ(enc(o, html), "{\"\\u003ck\\u003e\":true}");
  EXPECT_EQ(enc(o, compact), "{\"<k>\":true}");
}

TEST(JsonOutTest, IndentedLayoutAndKeyOrder) {
  Object inner = Object::New();
  // The number keeps its own text: 1.50 comes out with its final zero.
  inner.Set("z", Value::NumberText("1.50"));
  inner.Set("a", Value());
  Object o = Object::New();
  o.Set("b", Value(inner));
  o.Set("a", Value(List::New({Value::String("x"), Value(Object::New()), Value(List::New())})));
  EXPECT_EQ(enc(o, {}),
            "{\n  \"b\": {\n    \"z\": 1.50,\n    \"a\": null\n  },\n  \"a\": [\n    \"x\",\n    {},\n    []\n  ]\n}");
  // Sorting reaches nested objects, so "a" comes before "z" inside "b", but list elements keep
  // their places.
  EXPECT_EQ(enc(o, {.indent = "", .sortKeys = true}), "{\"a\":[\"x\",{},[]],\"b\":{\"a\":null,\"z\":1.50}}");
  EXPECT_EQ(enc(Value(Object()), {}), "{}");  // an absent object reads as empty
}

TEST(JsonOutTest, WritesEverythingTheReadersLetIn) {
  std::string deep = std::string(quorvane::kMaxNesting, '[') + std::string(quorvane::kMaxNesting, ']');
  auto v = quorvane::ParseJSON(deep);
  ASSERT_TRUE(v.ok()) << v.status().text();
  Object record = Object::New();
  // The record adds one level around a document already at the reader's limit, so the encoder has
  // to accept at least kMaxNesting + 1 levels.
  record.Set("document", *v);
  EXPECT_EQ(enc(record, {.indent = ""}), "{\"document\":" + deep + "}");
}

TEST(JsonOutTest, RefusesWhatIsNotJSON) {
  EXPECT_EQ(enc(Value::NumberText("01"), {}), "error: json: invalid number literal \"01\"");
  // A cycle made by mistake ends in an error, not a crash.
  Object o = Object::New();
  o.Set("self", Value(o));
  // rfind with position 0 tests for a prefix, so the rest of the message is left open.
  EXPECT_EQ(enc(o, {}).rfind("error: json: unsupported value", 0), 0u);
  o.Set("self", Value());  // break the cycle so the object is freed
}

TEST(JsonOutTest, OmitEmptyAndSortedMaps) {
  Object r = Object::New();
  setOmitEmpty(r, "null", Value());
  setOmitEmpty(r, "false", Value::Bool(false));
  setOmitEmpty(r, "empty", Value::String(""));
  // Zero is recognised in any spelling, here with a fraction and an exponent.
  setOmitEmpty(r, "zero", Value::NumberText("0.0e5"));
  setOmitEmpty(r, "list", Value(List::New()));
  setOmitEmpty(r, "obj", Value(Object::New()));
  setOmitEmpty(r, "kept", Value::NumberText("0.5"));
  setOmitEmpty(r, "yes", Value::Bool(true));
  EXPECT_EQ(r.Keys(), (std::vector<std::string>{"kept", "yes"}));
  // Keys sort by byte value, so "B" (0x42) precedes "a" (0x61). Unlike setOmitEmpty, sortedObject
  // keeps a null member.
  Object m = sortedObject({{"b", Value::String("2")}, {"B", Value::String("1")}, {"a", Value()}});
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"B", "a", "b"}));
}

}  // namespace
}  // namespace quor::host
