// The line arena: trees read in it live in its block and are dropped with
// it, without a walk when they refer outside the block only through noted
// references; the reference counts of outside nodes stay exact; a value
// used after its line is reported by the sanitizer builds.
#include <gtest/gtest.h>

#include <string>

#include "quorvane/json/arena.h"
#include "quorvane/json/json.h"

namespace quorvane {
namespace {

std::string text(const Value& v) {
  std::string out;
  appendValue(out, v, "", 0);
  return out;
}

uint32_t refsOf(const Value& v) { return static_cast<const detail::Node*>(v.identity())->refs; }

size_t used() { return static_cast<size_t>(detail::arena.cur - detail::arena.base); }

// Values read in the arena are the values the plain reader gives, with the
// same facts, and their blocks are the arena's.
TEST(LineArena, ReadsWhatThePlainReaderReads) {
  const std::string docs[] = {
      R"({"id":1,"command":"evaluate","request":{"data":{"a":[1,2.50,"x"],"b":{}}}})",
      R"([{"k":"a text longer than fourteen bytes"},[],[[1e2]],"\u00e9t\u00e9",null,true])",
      R"({"a":1,"b":2,"a":{"c":3}})",
      R"(  "plain"  )",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    ReadFacts plainFacts, arenaFacts;
    StatusOr<Value> plain = ParseJSON(doc, plainFacts);
    ASSERT_TRUE(plain.ok());
    LineArena arena;
    ASSERT_TRUE(arena.active());
    StatusOr<Value> v = arena.read(doc, arenaFacts);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(text(*v), text(*plain));
    EXPECT_EQ(arenaFacts.canonicalNumbers, plainFacts.canonicalNumbers);
    EXPECT_EQ(arenaFacts.depth, plainFacts.depth);
    if (v->identity()) {
      EXPECT_TRUE(detail::inArena(v->identity()));
    }
    EXPECT_FALSE(LineArena::refersOut());
    arena.drop(*v);
    EXPECT_TRUE(v->isNull());
    EXPECT_EQ(used(), 0u);
  }
  // A line longer than the arena's block is read outside it.
  {
    const std::string longLine = "[\"" + std::string(detail::kArenaBytes, 'x') + "\"]";
    LineArena outside(longLine);
    EXPECT_FALSE(outside.active());
    LineArena fits(std::string_view(longLine).substr(0, detail::kArenaBytes));
    EXPECT_TRUE(fits.active());
  }
  // The reader's errors are the same too.
  LineArena arena;
  ReadFacts facts;
  StatusOr<Value> bad = arena.read(R"({"a":[1,{"b":2}})", facts);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().text(), "invalid character '}' after array element");
}

// A tree that holds memory outside the block only through noted references
// to outside nodes is dropped without a walk; each other way of holding
// outside memory marks it for one.
TEST(LineArena, MarksTreesThatMustBeWalked) {
  const std::string big = "[\"" + std::string(300 * 1024, 'x') + "\"]";
  struct Case {
    const char* name;
    std::string doc;
    void (*then)(const Value& tree);
    bool walked;
  } cases[] = {
      {"short keys", R"({"abcdefghijklmno":1})", nullptr, false},
      {"a key past a string's own buffer", R"({"abcdefghijklmnop":1})", nullptr, true},
      {"a tree larger than the block", big, nullptr, true},
      {"an inline value set", R"({"a":{}})",
       [](const Value& t) { t.asObject().obj("a").Set("b", Value::NumberText("1")); }, false},
      {"a value of the tree set", R"({"a":{},"b":"a text longer than fourteen"})",
       [](const Value& t) { t.asObject().obj("a").Set("b", t.asObject().get("b")); }, false},
      {"an outside text set", R"({"a":{}})",
       [](const Value& t) { t.asObject().obj("a").Set("b", Value::String("a text longer than fourteen")); }, false},
      {"an outside object set, then replaced", R"({"a":1})",
       [](const Value& t) {
         t.asObject().Set("b", Value(Object::New()));
         t.asObject().Set("b", Value(List::New()));
       },
       false},
      {"more outside values than are noted", R"([1])",
       [](const Value& t) {
         for (int i = 0; i <= detail::kArenaOutside; ++i) t.asList().push_back(Value(List::New()));
       },
       true},
      {"a container of the tree replaced", R"({"a":{"b":[1]}})",
       [](const Value& t) { t.asObject().Set("a", Value::Bool(true)); }, true},
      {"a text of the tree replaced", R"({"a":"a text longer than fourteen"})",
       [](const Value& t) { t.asObject().Set("a", Value::Bool(true)); }, false},
      {"a long key set", R"({"a":1})", [](const Value& t) { t.asObject().Set("abcdefghijklmnop", Value()); }, true},
      {"empty containers of the tree shared", R"({"a":{},"b":[]})",
       [](const Value& t) {
         Value a = t.asObject().get("a");
         t.asObject().list("b").push_back(a);
         EXPECT_TRUE(detail::inArena(a.identity()));
       },
       false},
      {"an outside value pushed", R"([1])", [](const Value& t) { t.asList().push_back(Value(List::New())); }, false},
      {"a lookup index",
       R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,)"
       R"("k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15})",
       [](const Value& t) { EXPECT_TRUE(t.asObject().has("k9")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineArena arena;
    ReadFacts facts;
    StatusOr<Value> v = arena.read(c.doc, facts);
    ASSERT_TRUE(v.ok());
    if (c.then) c.then(*v);
    EXPECT_EQ(LineArena::refersOut(), c.walked);
    arena.drop(*v);
    EXPECT_FALSE(LineArena::refersOut());
  }
}

// A container of the tree that grows keeps its buffer in the block, and
// reads back what was set.
TEST(LineArena, ContainersGrowInsideTheBlock) {
  LineArena arena;
  ReadFacts facts;
  StatusOr<Value> v = arena.read(R"({"data":{"a":1},"list":[1]})", facts);
  ASSERT_TRUE(v.ok());
  Object data = v->asObject().obj("data");
  for (int i = 0; i < 10; ++i) data.Set("k" + std::to_string(i), Value::NumberText(std::to_string(i)));
  List list = v->asObject().list("list");
  for (int i = 0; i < 10; ++i) list.push_back(Value::Bool(i % 2 == 0));
  EXPECT_TRUE(detail::inArena(&data.members()[0]));
  EXPECT_TRUE(detail::inArena(&list.items()[0]));
  EXPECT_FALSE(LineArena::refersOut());
  EXPECT_EQ(text(Value(data)), R"({"a":1,"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9})");
  EXPECT_EQ(list.size(), 11u);
  data = Object();
  list = List();
  arena.drop(*v);
}

// An outside node that a tree took is released with the tree, walked or
// not: its count comes back to what it was, also when the tree gave some
// references up during the line.
TEST(LineArena, OutsideNodesKeepExactCounts) {
  Value outside = Value(Object::New());
  Value other = Value(List::New());
  const uint32_t before = refsOf(outside), otherBefore = refsOf(other);
  for (const char* doc : {R"({"a":{},"b":[]})", R"({"a":{},"b":[],"abcdefghijklmnopq":1})"}) {
    SCOPED_TRACE(doc);
    LineArena arena;
    ReadFacts facts;
    StatusOr<Value> v = arena.read(doc, facts);
    ASSERT_TRUE(v.ok());
    Object a = v->asObject().obj("a");
    a.Set("x", outside);
    a.Set("y", outside);
    a.Set("y", other);  // gives one reference to `outside` up
    v->asObject().list("b").push_back(outside);
    EXPECT_EQ(refsOf(outside), before + 2);
    EXPECT_EQ(refsOf(other), otherBefore + 1);
    a = Object();
    arena.drop(*v);
    EXPECT_EQ(refsOf(outside), before);
    EXPECT_EQ(refsOf(other), otherBefore);
  }
}

// Only one holder at a time, and none while the arena is off: the others
// read and drop like the plain reader.
TEST(LineArena, InactiveHoldersUseThePool) {
  {
    LineArena outer;
    EXPECT_TRUE(outer.active());
    LineArena inner;
    EXPECT_FALSE(inner.active());
    ReadFacts facts;
    StatusOr<Value> v = inner.read(R"({"a":[1]})", facts);
    ASSERT_TRUE(v.ok());
    EXPECT_FALSE(detail::inArena(v->identity()));
    inner.drop(*v);
  }
  LineArena::enable(false);
  {
    LineArena off;
    EXPECT_FALSE(off.active());
  }
  LineArena::enable(true);
}

// A read that fails deep inside nested lists leaves no value behind for a
// later line: the failed read of the next line, which clears the slots it
// can have used, finds none of the first line's nodes there (with
// AddressSanitizer such a node would be a use of an emptied arena).
TEST(LineArena, AFailedDeepReadLeavesNothingForTheNextLine) {
  const std::string lines[] = {std::string(30, '[') + "1]", "[" + std::string(60, ' ') + "x"};
  for (const std::string& line : lines) {
    LineArena arena;
    ReadFacts facts;
    EXPECT_FALSE(arena.read(line, facts).ok()) << line;
  }
}

#ifdef QUOR_ARENA_POISON
// Built with AddressSanitizer: a value of a line used after the line's
// arena was emptied is reported.
TEST(LineArenaDeathTest, AValueUsedAfterItsLineIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const Value* kept = nullptr;
        {
          LineArena arena;
          ReadFacts facts;
          StatusOr<Value> v = arena.read(R"({"a":"a text longer than fourteen"})", facts);
          kept = v->asObject().find("a");
          arena.drop(*v);
        }
        volatile size_t n = kept->asString().size();
        (void)n;
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace quorvane
