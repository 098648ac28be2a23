#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/json/json.h"
#include "quorvane/json/key_hash.h"
#include "quorvane/json/pool.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_ASAN 1
#endif
#endif
#ifdef QUOR_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace quorvane {
namespace {

TEST(Object, KeepsFirstInsertionOrder) {
  Object o = Object::New();
  o.Set("b", Value::NumberText("1"));
  o.Set("a", Value::NumberText("2"));
  o.Set("b", Value::NumberText("3"));
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(o.get("b").numberText(), "3");
  EXPECT_EQ(o.Len(), 2u);
}

TEST(Object, AbsentReadsAsEmpty) {
  Object absent;
  EXPECT_EQ(absent.Len(), 0u);
  EXPECT_TRUE(absent.Keys().empty());
  EXPECT_FALSE(absent.has("a"));
  EXPECT_TRUE(absent.get("a").isNull());
  EXPECT_EQ(absent.str("a"), "");
  EXPECT_TRUE(absent.obj("a").absent());
  int visits = 0;
  absent.each([&](const std::string&, const Value&) { ++visits; });
  EXPECT_EQ(visits, 0);
  EXPECT_FALSE(absent.orEmpty().absent());
  EXPECT_TRUE(orDefault(absent, "k", Value::Bool(true)).asBool());
}

TEST(Object, TypedGettersAndDefaults) {
  Object o = Object::New();
  o.Set("s", Value::String("text"));
  o.Set("n", Value::Null());
  o.Set("l", Value(List::New()));
  EXPECT_EQ(o.str("s"), "text");
  EXPECT_EQ(o.str("n"), "");
  EXPECT_TRUE(o.obj("s").absent());
  EXPECT_FALSE(o.list("l").absent());
  EXPECT_TRUE(orDefault(o, "n", Value::Bool(true)).isNull());  // present even when null
}

TEST(Object, SharedByReferenceCopiedShallow) {
  Object o = Object::New();
  Object inner = Object::New();
  o.Set("inner", Value(inner));
  Value alias(o);
  alias.asObject().Set("x", Value::Bool(true));
  EXPECT_TRUE(o.has("x"));
  Object c = o.copy();
  c.Set("y", Value::Bool(true));
  EXPECT_FALSE(o.has("y"));
  c.obj("inner").Set("z", Value::Bool(true));
  EXPECT_TRUE(inner.has("z"));  // member values are shared
}

TEST(Object, EachSeesLaterChangesButNotNewKeys) {
  Object o = Object::New();
  o.Set("a", Value::NumberText("1"));
  o.Set("b", Value::NumberText("1"));
  std::vector<std::string> seen;
  o.each([&](const std::string& k, const Value& v) {
    seen.push_back(k + "=" + std::string(v.numberText()));
    if (k == "a") {
      o.Set("b", Value::NumberText("2"));
      o.Set("c", Value::NumberText("3"));
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(o.Len(), 3u);
}

TEST(Object, LargeObjectsFindEveryKey) {
  // Past a few members lookups go through an index; it must stay in step
  // with every Set, including replacements and growth.
  Object o = Object::New();
  for (int i = 0; i < 500; ++i) o.Set("k" + std::to_string(i), Value::NumberText(std::to_string(i)));
  for (int i = 0; i < 500; i += 7) o.Set("k" + std::to_string(i), Value::String("again"));
  EXPECT_EQ(o.Len(), 500u);
  for (int i = 0; i < 500; ++i) {
    const Value* v = o.find("k" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    if (i % 7 == 0) EXPECT_EQ(v->asString(), "again");
    else EXPECT_EQ(v->numberText(), std::to_string(i));
  }
  EXPECT_EQ(o.find("k500"), nullptr);
  EXPECT_EQ(o.members()[0].key, "k0");
  EXPECT_EQ(o.members()[499].key, "k499");
}

// Keys chosen to share the low bits of a fixed hash (here the unkeyed
// FNV-1a, folded as the index folded it) fill one run of an index's slots,
// and each insertion then probes the whole run. The key indexes hash with a
// seed drawn per process, so such keys spread out, and a request holding
// them is read, and its members found, as fast as any other.
TEST(Object, KeyIndexesSpreadKeysChosenToCollide) {
  auto fixedHash = [](std::string_view k) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : k) {
      h ^= c;
      h *= 1099511628211ull;
    }
    return h ^ (h >> 29);
  };
  constexpr uint64_t kMask = (1u << 12) - 1;
  std::vector<std::string> keys;
  for (uint64_t n = 0; keys.size() < 512; ++n) {
    std::string k = "k" + std::to_string(n);
    if ((fixedHash(k) & kMask) == 0) keys.push_back(k);
  }
  std::set<uint64_t> slots;
  for (const std::string& k : keys) slots.insert(detail::keyHash(k) & kMask);
  // 512 keys thrown at 4096 slots at random land on some 480 of them.
  EXPECT_GT(slots.size(), 400u);

  std::string text = "{";
  for (const std::string& k : keys) text += "\"" + k + "\":1,";
  text += "\"" + keys[3] + "\":2}";
  StatusOr<Value> v = ParseJSON(text);
  ASSERT_TRUE(v.ok()) << v.status().text();
  Object o = v->asObject();
  EXPECT_EQ(o.Len(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const Value* m = o.find(keys[i]);
    ASSERT_NE(m, nullptr) << keys[i];
    EXPECT_EQ(m->numberText(), i == 3 ? "2" : "1");
  }
}

TEST(Object, UpdateSetsInTheOtherOrder) {
  Object a = Object::New();
  a.Set("x", Value::NumberText("1"));
  Object b = Object::New();
  b.Set("y", Value::NumberText("2"));
  b.Set("x", Value::NumberText("3"));
  a.update(b);
  EXPECT_EQ(a.Keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(a.get("x").numberText(), "3");
  a.update(a);  // updating from itself changes nothing
  EXPECT_EQ(a.Len(), 2u);
}

TEST(Value, InlineAndHeapTextsBehaveAlike) {
  for (std::string s : {std::string(), std::string("short"), std::string("exactly14bytes"),
                        std::string("fifteen-bytes!!"), std::string(100, 'z')}) {
    Value v = Value::String(s);
    Value copy = v;
    Value moved = std::move(copy);
    EXPECT_EQ(moved.asString(), s);
    EXPECT_EQ(v.asString(), s);
    EXPECT_TRUE(v.numberText().empty());
  }
  Value n = Value::NumberText("-12.5e+300000");
  EXPECT_EQ(n.numberText(), "-12.5e+300000");
  EXPECT_TRUE(n.asString().empty());
}

// Every text length around the inline limit and the widths of the short
// copy, as strings and as number texts, alone and next to other values.
TEST(Value, TextsOfEveryLengthKeepTheirBytes) {
  const std::string all = "0123456789abcdefghijklmnopqrstuvwxyz0123456789";
  for (size_t n = 0; n <= 40; ++n) {
    std::string_view s = std::string_view(all).substr(n % 3, n);
    Value str = Value::String(s);
    Value num = Value::NumberText(s);
    EXPECT_EQ(str.asString(), s) << n;
    EXPECT_EQ(num.numberText(), s) << n;
    Value copy = str;
    EXPECT_EQ(copy.asString(), s) << n;
  }
}

#ifdef QUOR_ASAN
// A released node's block is poisoned in the sanitizer builds, so a use
// after release is reported even though the block waits for reuse.
TEST(Value, ReleasedBlocksArePoisonedUnderTheSanitizer) {
  const char* bytes;
  const void* members;
  {
    Value s = Value::String(std::string(40, 's'));
    bytes = s.asString().data();
    Object o = Object::New();
    o.Set("k", s);
    members = &o.members()[0];
    EXPECT_FALSE(__asan_address_is_poisoned(bytes));
    EXPECT_FALSE(__asan_address_is_poisoned(members));
  }
  EXPECT_TRUE(__asan_address_is_poisoned(bytes));
  EXPECT_TRUE(__asan_address_is_poisoned(members));
}

// The blocks the pool keeps for reuse are poisoned whole, and the leak
// checker follows no pointer kept in poisoned memory: the pool must keep
// them where the checker sees them, or a check made while they wait (as the
// fuzzer makes after an input) reports every one of them as lost.
TEST(Value, KeptBlocksAreNoLeakToTheLeakChecker) {
  {
    std::vector<Value> texts;
    for (int i = 0; i < 8; ++i) texts.push_back(Value::String(std::string(40, 'k')));
    List list = List::New();
    for (int i = 0; i < 8; ++i) list.push_back(Value(Object::New()));
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
}
#endif

// An empty list or object that the reader makes has no node of its own
// until a second reference to it is taken, and every reference taken after
// that, whichever way, is to one container: a change through one is seen
// through all.
TEST(Value, EmptyContainersAreSharedOnceReferredToTwice) {
  StatusOr<Value> doc = ParseJSON(R"({"o":{},"l":[],"p":{},"q":[]})");
  ASSERT_TRUE(doc.ok());
  const Object root = doc->asObject();
  Value copied = root.get("o");  // a copy first, then a handle through the tree
  root.obj("o").Set("x", Value::Bool(true));
  EXPECT_TRUE(copied.asObject().has("x"));
  Value list = root.get("l");  // a handle through the copy
  list.asList().push_back(Value::NumberText("1"));
  EXPECT_EQ(root.list("l").size(), 1u);
  Value assigned;
  assigned = root.get("p");  // an assignment
  assigned.asObject().Set("y", Value::Bool(false));
  EXPECT_TRUE(root.obj("p").has("y"));
  Value moved = root.get("q");
  Value taken = std::move(moved);  // a move keeps the one reference
  taken.asList().push_back(Value::Null());
  EXPECT_EQ(root.list("q").size(), 1u);
  std::string out;
  appendValue(out, *doc, "", 0);
  EXPECT_EQ(out, R"({"o":{"x":true},"l":[1],"p":{"y":false},"q":[null]})");

  // Made by hand, the same holds.
  Value a = Value::EmptyObject();
  Value b = a;
  a.asObject().Set("k", Value::Null());
  EXPECT_TRUE(b.asObject().has("k"));
  EXPECT_EQ(a.identity(), b.identity());
  // One not yet shared is a real empty container to every reader.
  Value e = Value::EmptyList();
  EXPECT_TRUE(e.isList());
  EXPECT_NE(e.identity(), nullptr);
  EXPECT_TRUE(e.listItems().empty());
  EXPECT_FALSE(e.asList().absent());
}

// A document of many empty containers holds one value for each and no
// more; writing it makes no node for them, and normalize and clone make
// trees of the same shape.
TEST(Value, EmptyContainersTakeNoMemoryUntilShared) {
  std::string text = "[";
  for (int i = 0; i < 5000; ++i) text += "{},[],";
  text += "{}]";
  const size_t before = valueBytesInUse();
  StatusOr<Value> doc = ParseJSON(text);
  ASSERT_TRUE(doc.ok());
  const size_t read = valueBytesInUse() - before;
  EXPECT_LE(read, 10001 * sizeof(Value) + 256);  // the list's node and items
  std::string out;
  appendValue(out, *doc, "", 0);
  EXPECT_EQ(out, text);
  EXPECT_EQ(valueBytesInUse() - before, read);
  StatusOr<Value> n = normalize(*doc);
  Value c = clone(*doc);
  EXPECT_LE(valueBytesInUse() - before, 3 * read);
  for (const Value* v : {&*n, &c}) {
    out.clear();
    appendValue(out, *v, "", 0);
    EXPECT_EQ(out, text);
  }
}

TEST(Value, DecimalsRoundTripInlineAndOnTheHeap) {
  Decimal small = Decimal::fromParts(true, 12345, -2);
  EXPECT_EQ(Value(small).asDecimal().toString(), "-123.45");
  std::optional<Decimal> big = Decimal::parse("123456789012345678901234567890.5");
  ASSERT_TRUE(big.has_value());
  Value bv(*big);
  EXPECT_EQ(bv.asDecimal().toString(), "123456789012345678901234567890.5");
  std::optional<Decimal> farExp = Decimal::parse("1e1999998");
  ASSERT_TRUE(farExp.has_value());
  EXPECT_EQ(Value(*farExp).asDecimal().exp(), 1999998);
}

}  // namespace
}  // namespace quorvane
