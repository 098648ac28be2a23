// The engine answers every kind of line the same whether its request lives
// in the line arena or not: loads, compilations, manifests, expressions,
// evaluations of kept and inline rulesets (compute rules writing into the
// request's data), errors, and requests too large for the arena. The
// sanitizer builds run this with the arena poisoned between lines, so a
// value kept past its line is reported there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/engine/engine.h"
#include "quorvane/json/arena.h"
#include "quorvane/json/json.h"
#include "support.h"

namespace {

using namespace quorvane;

std::string compact(const Value& v) {
  std::string s;
  appendValue(s, v, "", 0);
  return s;
}

// The fixture ruleset as one line.
std::string fixtureDocument() {
  std::optional<std::string> text = quortest::readFile(quortest::testsDir() + "/engine/testdata/shop.ruleset.json");
  EXPECT_TRUE(text.has_value());
  StatusOr<Value> doc = ParseJSON(text ? *text : "{}");
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? compact(*doc) : "{}";
}

std::string evaluate(int id, const std::string& data, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"command":"evaluate","ruleset":"shop")" + extra +
         R"(,"request":{"entity":"Order","operation":"create","data":)" + data + "}}";
}

// The lines of one session, the bundle taken from the engine's own answer.
std::vector<std::string> sessionLines(Engine& engine) {
  const std::string doc = fixtureDocument();
  std::string compiled = engine.HandleLine(R"({"command":"compile","document":)" + doc + "}");
  StatusOr<Value> answer = ParseJSON(compiled);
  EXPECT_TRUE(answer.ok() && answer->asObject().get("ok").asBool()) << compiled;
  const std::string bundle = answer.ok() ? compact(answer->asObject().get("result")) : "{}";

  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += "\"field" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  many += R"("id":"o9","price":4,"qty":3})";
  const std::string huge = R"({"id":")" + std::string(300 * 1024, 'h') + R"(","price":1,"qty":1})";

  std::vector<std::string> lines = {
      R"({"command":"version"})",
      R"({"command":"compile","document":)" + doc + "}",
      evaluate(1, R"({"id":"o1","price":30,"qty":2})"),  // before the load: unknown ruleset
      R"({"command":"load","bundle":)" + bundle + "}",
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> more = {
        evaluate(2, R"({"id":"o1","price":30,"qty":2})"),
        evaluate(3, R"({"id":"a text longer than fourteen bytes","price":30.50,"qty":5})"),
        evaluate(4, R"({"a key longer than a string holds":true,"id":"o4","price":1e1,"qty":2})"),
        evaluate(5, many),
        evaluate(6, huge),
        evaluate(7, R"({"id":"o7","price":200,"qty":1,"total":{"kept":[1,2]}})"),
        evaluate(8, R"({"id":"o8","price":1,"qty":1})", R"(,"channel":"client")"),
        R"({"id":9,"command":"evaluate","ruleset":"shop","request":{"entity":"Order","operation":"create"}})",
        R"({"id":10,"command":"evaluate","ruleset":"shop","request":[1]})",
        R"({"id":11,"command":"evaluate","ruleset":"shop","channel":"mobile","request":{}})",
        R"({"id":12,"command":"manifest","ruleset":"shop"})",
        R"({"id":13,"command":"manifest","bundle":)" + bundle + "}",
        R"({"id":14,"command":"evaluate","bundle":)" + bundle +
            R"(,"request":{"entity":"Order","operation":"create","data":{"id":"o14","price":3,"qty":3}}})",
        R"({"id":15,"command":"expression","expr":{"op":"add","args":[{"var":"a"},1]},"env":{"a":2}})",
        R"({"id":16,"command":"expression","expr":{"op":"cat","args":[{"var":"s"},"!"]},)"
        R"("env":{"s":"a text longer than fourteen bytes"}})",
        R"({"id":17,"command":"evaluate","ruleset":"shop","request":)",
        R"([{"command":"evaluate"}])",
        R"({"id":18,"command":"no such command"})",
        R"({"id":19,"command":"load","bundle":)" + bundle + "}",
    };
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

TEST(EngineArena, AnswersEveryLineAsWithoutTheArena) {
  Engine withArena("9.8.7", Operators());
  Engine without("9.8.7", Operators());
  std::vector<std::string> lines = sessionLines(withArena);
  std::vector<std::string> reference;
  LineArena::enable(false);
  for (const std::string& line : lines) reference.push_back(without.HandleLine(line));
  LineArena::enable(true);
  int answered = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i].substr(0, 120));
    std::string got = withArena.HandleLine(lines[i]);
    EXPECT_EQ(got, reference[i]);
    if (got.find(R"("ok":true)") != std::string::npos) ++answered;
  }
  // Most lines succeed: the comparison is not one of errors alone.
  EXPECT_GT(answered, static_cast<int>(lines.size()) / 2);
}

}  // namespace
