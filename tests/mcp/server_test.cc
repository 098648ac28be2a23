// The protocol server on fake tools and resources: what tools/call makes of
// a tool's value, error or exception, the registry's order, and the loop's
// reading and writing (lines of any length, nesting beyond the reader's
// limit, bytes that are not UTF-8, how answers are gathered into writes,
// read and write errors, a line that does not fit in memory).
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "mcp/server.h"
#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"
#include "support.h"

namespace quor::mcp {
namespace {

using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

Value schemaRequiring(std::vector<std::string> names) {
  List required = List::New();
  for (const std::string& n : names) required.push_back(Value::String(n));
  Object s = Object::New();
  s.Set("type", Value::String("object"));
  s.Set("required", Value(required));
  return Value(s);
}

Tool tool(std::string name, std::function<StatusOr<Value>(const Object&)> call,
          std::vector<std::string> required = {}) {
  Tool t;
  t.Name = std::move(name);
  t.Description = "d";
  t.InputSchema = schemaRequiring(std::move(required));
  t.ReadOnly = true;
  t.Call = std::move(call);
  return t;
}

std::string call(Server& s, const std::string& name, const std::string& arguments = "{}") {
  return s
      .Handle("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"" + name +
              "\",\"arguments\":" + arguments + "}}")
      .value_or("<none>");
}

std::string ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

// The loop over a scripted input, read in pieces of at most `chunk` bytes,
// with an optional read error after it.
struct Loop {
  std::string input;
  size_t chunk = 1 << 20;
  Status readError = Status::Ok();
  std::string output;
  std::vector<std::string> writes;
  size_t reads = 0;

  std::vector<std::string> lines() const { return quortest::splitLines(output); }

  Status run(Server& server) {
    size_t pos = 0;
    auto read = [&](char* buf, size_t n) -> StatusOr<size_t> {
      ++reads;
      if (pos == input.size()) {
        if (!readError.ok()) return readError;
        return size_t{0};
      }
      size_t k = std::min({n, chunk, input.size() - pos});
      std::copy_n(input.data() + pos, k, buf);
      pos += k;
      return k;
    };
    auto write = [&](std::string_view text) {
      writes.emplace_back(text);
      output.append(text);
      return Status::Ok();
    };
    return server.Serve(read, write);
  }
};

TEST(McpServerTest, ToolValuesErrorsAndExceptions) {
  Server s("n", "v");
  std::vector<std::string> log;
  s.Log = [&](std::string_view line) { log.emplace_back(line); };
  s.AddTool(tool("text", [](const Object&) { return Value::String("plain <b>"); }));
  s.AddTool(tool("list", [](const Object&) {
    List l = List::New();
    l.push_back(Value::NumberText("1"));
    l.push_back(Value::String("<&>"));
    return Value(l);
  }));
  s.AddTool(tool("object", [](const Object&) {
    Object o = Object::New();
    o.Set("z", Value::NumberText("0.5"));
    o.Set("a", Value::String("<&>"));
    return Value(o);
  }));
  s.AddTool(tool("null", [](const Object&) { return Value::Null(); }));
  s.AddTool(tool("fails", [](const Object&) -> StatusOr<Value> { return Status::Plain("it \"failed\""); }));
  s.AddTool(tool("throws", [](const Object&) -> StatusOr<Value> { throw std::runtime_error("boom"); }));

  EXPECT_EQ(call(s, "text"), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"plain <b>","type":"text"}]}})");
  // Anything else: indented JSON with HTML escaping on; only an object also
  // travels as structuredContent.
  EXPECT_EQ(
      call(s, "list"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"[\n  1,\n  \"\\u003c\\u0026\\u003e\"\n]","type":"text"}]}})");
  EXPECT_EQ(
      call(s, "object"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\n  \"a\": \"\\u003c\\u0026\\u003e\",\n  \"z\": 0.5\n}","type":"text"}],"structuredContent":{"a":"<&>","z":0.5}}})");
  EXPECT_EQ(call(s, "null"), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"null","type":"text"}]}})");
  EXPECT_EQ(call(s, "fails"),
            R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"it \"failed\"","type":"text"}],"isError":true}})");

  EXPECT_EQ(call(s, "throws"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal error in tools/call"}})");
  EXPECT_EQ(log, std::vector<std::string>{"mcp: tools/call panicked: boom\n"});
  // Without an id the tool still runs; nothing is answered.
  EXPECT_FALSE(s.Handle(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"throws"}})").has_value());
  EXPECT_EQ(log.size(), 2u);
  EXPECT_EQ(s.Handle(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST(McpServerTest, RequiredArgumentsAndTheRegistry) {
  Server s("n", "v");
  int runs = 0;
  s.AddTool(tool("first", [&](const Object&) { return Value::String("one"); }, {"entity", "data_json", "ruleset"}));
  s.AddTool(tool("second", [&](const Object& a) {
    ++runs;
    return Value::String(std::to_string(a.Len()));
  }));
  // Absent or null is missing, sorted by bytes; an empty text is given.
  EXPECT_EQ(
      call(s, "first", R"({"entity":null,"ruleset":""})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"missing required argument(s): data_json, entity","type":"text"}],"isError":true}})");
  // Arguments that are not an object are an empty object.
  EXPECT_NE(call(s, "first", "[1]").find("data_json, entity, ruleset"), std::string::npos);
  EXPECT_NE(call(s, "second", "\"x\"").find("\"text\":\"0\""), std::string::npos);
  EXPECT_EQ(runs, 1);

  // A second registration under a name keeps the first one's place.
  s.AddTool(tool("first", [&](const Object&) { return Value::String("again"); }));
  std::vector<std::string> names;
  for (const Tool& t : s.Tools()) names.push_back(t.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
  EXPECT_NE(call(s, "first").find("\"again\""), std::string::npos);

  // Without a resource provider: no resources capability, empty list.
  const std::string init = s.Handle(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})").value_or("");
  EXPECT_EQ(
      init,
      R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-06-18","serverInfo":{"name":"n","version":"v"}}})");
  EXPECT_EQ(s.Handle(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"resources":[]}})");
}

TEST(McpServerTest, ResourcesAreAskedForAtEveryCall) {
  Server s("n", "v");
  int calls = 0;
  s.SetResources([&]() {
    ++calls;
    Resource ok{"r://a", "a", "A", "text/plain", [] { return StatusOr<std::string>(std::string("x")); }};
    Resource gone{"r://b", "b", "B", "text/plain",
                  [] { return StatusOr<std::string>(Status::Plain("open b: no such file or directory")); }};
    return std::vector<Resource>{ok, gone};
  });
  EXPECT_EQ(s.Handle(R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"r://a"}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"contents":[{"mimeType":"text/plain","text":"x","uri":"r://a"}]}})");
  EXPECT_EQ(s.Handle(R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"r://b"}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"open b: no such file or directory"}})");
  s.Handle(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})");
  EXPECT_EQ(calls, 3);
}

TEST(McpServerTest, TheLoopReadsLinesOfAnyLengthAndAnswersEachAtOnce) {
  Server s("n", "v");
  Loop loop;
  const std::string big(2 << 20, 'a');
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  loop.input = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"pad\":\"" + big + "\"}}\n" +
               "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"params\":{\"deep\":" + deep + "}}\n" + deep + "\n" +
               "\n  \r\n" + ping(3);  // no final line feed
  loop.chunk = 4096;                  // lines cross many reads
  ASSERT_TRUE(loop.run(s).ok());
  EXPECT_EQ(loop.writes,
            (std::vector<std::string>{
                "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n",
                "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"}}\n",
                "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"}}\n",
                "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n",
            }));
}

// Lines that arrive together are still answered one write each, as soon as
// each is made: the answer to a quick line never waits for a slow tool call
// that was sent after it.
TEST(McpServerTest, TheAnswerToALineIsWrittenBeforeTheNextLineIsHandled) {
  Server s("n", "v");
  Loop loop;
  s.AddTool(tool("slow", [&](const Object&) {
    EXPECT_EQ(loop.output, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n");
    return Value::String("done");
  }));
  loop.input = ping(1) + "\n" +
               R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"slow"}})"
               "\n" +
               ping(3) + "\n";
  ASSERT_TRUE(loop.run(s).ok());
  ASSERT_EQ(loop.writes.size(), 3u) << loop.output;
  EXPECT_EQ(loop.writes[2], "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}\n");
}

TEST(McpServerTest, BytesThatAreNotUTF8NeverReachTheOutput) {
  Server s("n", "v");
  s.AddTool(tool("echo", [](const Object& a) { return Value::String(a.str("x")); }));
  Loop loop;
  loop.input =
      "{\"jsonrpc\":\"2.0\",\"id\":\"\xff\xc3(\",\"method\":\"no\xfe\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":[\"\xed\xa0\x80\"],\"method\":\"tools/call\",\"params\":{\"name\":\"echo\","
      "\"arguments\":{\"x\":\"\xc0\xaf\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"\x80\"}}\n";
  ASSERT_TRUE(loop.run(s).ok());
  const std::vector<std::string> lines = loop.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(quorvane::utf8::valid(line)) << line;
    EXPECT_TRUE(quorvane::ParseJSON(line).ok()) << line;
  }
  EXPECT_EQ(
      lines[0],
      "{\"jsonrpc\":\"2.0\",\"id\":\"\\ufffd\\ufffd(\",\"error\":{\"code\":-32601,\"message\":\"method not found: "
      "no\xef\xbf\xbd\"}}");
}

TEST(McpServerTest, StreamErrorsEndTheLoopAfterWhatWasRead) {
  Server s("n", "v");
  Loop loop;
  loop.input = ping(1) + "\n" + ping(2);
  loop.readError = Status::Plain("read /dev/stdin: input/output error");
  EXPECT_EQ(loop.run(s).text(), "read /dev/stdin: input/output error");
  EXPECT_EQ(loop.writes.size(), 2u);

  // A failing write ends it at once: the next line is not handled, also when
  // it was read with the line before.
  int handled = 0;
  s.AddTool(tool("count", [&](const Object&) {
    ++handled;
    return Value::String("");
  }));
  const std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"count\"}}\n";
  std::string input = line + line;
  size_t pos = 0;
  Status served = s.Serve(
      [&](char* buf, size_t n) -> StatusOr<size_t> {
        size_t k = std::min(n, input.size() - pos);
        std::copy_n(input.data() + pos, k, buf);
        pos += k;
        return k;
      },
      [](std::string_view) { return Status::Plain("write /dev/stdout: broken pipe"); });
  EXPECT_EQ(served.text(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(handled, 1);
}

// A line that cannot be held in memory is skipped to its end and answered
// with the out-of-memory error (id null: its id was never read), and the
// next line is served. Run in a child process under a limit on its address
// space (which AddressSanitizer cannot run under).
#ifndef QUORTEST_NO_MEMORY_LIMIT

int lineTooLongChild() {
  Server s("n", "v");
  quortest::limitMemory(100u << 20);
  quortest::HugeLineInput input(400u << 20, "\n" + ping(2) + "\n");
  std::string output;
  Status st = s.Serve([&](char* buf, size_t n) -> StatusOr<size_t> { return input.read(buf, n); },
                      [&](std::string_view text) -> Status {
                        output.append(text);
                        return Status::Ok();
                      });
  const bool ok = st.ok() && output ==
                                 "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32603,\"message\":\"out of "
                                 "memory\"}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}\n";
  return ok ? 0 : 1;
}

TEST(McpServerTest, ALineThatDoesNotFitInMemoryIsAnsweredAndTheLoopGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(lineTooLongChild()), testing::ExitedWithCode(0), "");
}

#else

TEST(McpServerTest, ALineThatDoesNotFitInMemoryIsAnsweredAndTheLoopGoesOn) {
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
}

#endif

}  // namespace
}  // namespace quor::mcp
