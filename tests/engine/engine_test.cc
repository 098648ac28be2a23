// The engine protocol end to end: sessions of request lines and the exact
// response lines they get, the framing of lines, and how Serve ends.
//
// Sessions live in testdata/*.session:
//   === title            starts a session on a new Engine
//   @operators conformance   (right after the title) the Engine gets them
//   > line               one input line (sent with a line feed)
//   < line               the next expected response line
//   # ...                a comment
// ${NAME} in a line is replaced by a text computed from the fixture ruleset
// testdata/shop.ruleset.json (see fixtureVars).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json_text.h"
#include "quorvane/engine/engine.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/manifest.h"
#include "support.h"

namespace {

using namespace quorvane;

std::string testdata(const std::string& name) { return quortest::testsDir() + "/engine/testdata/" + name; }

// What one Serve run did.
struct Served {
  Status status;
  std::vector<std::string> writes;  // one entry per write call
  size_t reads = 0;
  size_t clockReads = 0;
  std::string output() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
  // The response lines written, without their line feeds.
  std::vector<std::string> lines() const { return quortest::splitLines(output()); }
};

// Serves the input, handing it out `chunk` bytes per read so that lines are
// split across reads. `failWriteAt` makes that write (0-based) fail;
// `readError` ends the input with a read error instead of its end.
// The clock stands still unless a test moves it (see SlowLineBetweenFastOnes),
// so how answers are grouped does not depend on the speed of the machine.
std::chrono::steady_clock::time_point testNow{};

Served serve(Engine& engine, std::string_view input, size_t chunk = 7, int failWriteAt = -1, bool readError = false) {
  Served run;
  size_t pos = 0;
  EngineRead read = [&](char* buf, size_t n) -> StatusOr<size_t> {
    ++run.reads;
    if (pos == input.size()) {
      if (readError) return Status::Plain("read /dev/stdin: input/output error");
      return size_t{0};
    }
    size_t k = std::min({n, chunk, input.size() - pos});
    std::memcpy(buf, input.data() + pos, k);
    pos += k;
    return k;
  };
  EngineWrite write = [&](std::string_view text) -> Status {
    if (static_cast<int>(run.writes.size()) == failWriteAt) return Status::Plain("write /dev/stdout: broken pipe");
    run.writes.emplace_back(text);
    return Status::Ok();
  };
  run.status = engine.Serve(read, write, [&] {
    ++run.clockReads;
    return testNow;
  });
  return run;
}

using quortest::normalizedJson;

std::string compact(const Value& v) {
  std::string s;
  appendValue(s, v, "", 0);
  return s;
}

// Texts made from the fixture ruleset, for ${NAME} in the sessions.
const std::map<std::string, std::string>& fixtureVars() {
  static const std::map<std::string, std::string> vars = [] {
    std::map<std::string, std::string> m;
    std::optional<std::string> text = quortest::readFile(testdata("shop.ruleset.json"));
    if (!text) {
      ADD_FAILURE() << "cannot read the fixture ruleset";
      return m;
    }
    Value doc = normalizedJson(*text);
    StatusOr<RuleSet> rs = Load(doc, Loading());
    if (!rs.ok()) {
      ADD_FAILURE() << "fixture ruleset: " << rs.status().text();
      return m;
    }
    m["DOC"] = compact(doc);
    m["BUNDLE"] = compact(Value(rs->Bundle()));
    m["SERVER"] = compact(Value(rs->Manifests().obj("server")));
    m["CLIENT"] = compact(Value(rs->Manifests().obj("client")));
    m["CHECKSUM"] = rs->Checksum();
    return m;
  }();
  return vars;
}

std::string substitute(std::string line) {
  for (const auto& [name, value] : fixtureVars()) {
    std::string key = "${" + name + "}";
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + value.size()))
      line.replace(at, key.size(), value);
  }
  return line;
}

struct Session {
  std::string title;
  bool conformance = false;
  std::string input;
  std::vector<std::string> expected;
};

std::vector<Session> readSessions(const std::string& file) {
  std::vector<Session> out;
  std::optional<std::string> text = quortest::readFile(testdata(file));
  if (!text) {
    ADD_FAILURE() << "cannot read " << file;
    return out;
  }
  size_t pos = 0;
  while (pos < text->size()) {
    size_t nl = text->find('\n', pos);
    if (nl == std::string::npos) nl = text->size();
    std::string line = text->substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("=== ", 0) == 0) {
      out.push_back(Session{line.substr(4), false, "", {}});
    } else if (line.empty() || line[0] == '#') {
      continue;
    } else if (out.empty()) {
      ADD_FAILURE() << file << ": a line before the first session: " << line;
    } else if (line == "@operators conformance") {
      out.back().conformance = true;
    } else if (line.rfind("> ", 0) == 0) {
      out.back().input += substitute(line.substr(2)) + "\n";
    } else if (line.rfind("< ", 0) == 0) {
      out.back().expected.push_back(substitute(line.substr(2)));
    } else {
      ADD_FAILURE() << file << ": unknown line: " << line;
    }
  }
  return out;
}

class SessionFile : public testing::TestWithParam<const char*> {};

TEST_P(SessionFile, AnswersEveryLineExactly) {
  for (const Session& s : readSessions(GetParam())) {
    SCOPED_TRACE(s.title);
    Engine engine("9.8.7", s.conformance ? ConformanceOperators() : Operators());
    Served run = serve(engine, s.input, 4096);
    EXPECT_TRUE(run.status.ok()) << run.status.text();
    std::vector<std::string> got = run.lines();
    ASSERT_EQ(got.size(), s.expected.size()) << run.output();
    for (size_t i = 0; i < s.expected.size(); ++i) EXPECT_EQ(got[i], s.expected[i]) << "response " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, SessionFile,
                         testing::Values("frame.session", "load.session", "compile.session", "source.session",
                                         "evaluate.session", "expression.session"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

constexpr std::string_view kVersionAnswer =
    R"({"ok":true,"result":{"engine":"quorvane-cpp","engineVersion":"1","quorvane":"1.0.0","bundle":"1.0.0","levels":["evaluator","compiler"],"operators":[]}})"
    "\n";

// How lines are cut from the input: line ends, blank lines, the last line.
TEST(EngineServe, FramesLines) {
  const std::string v = R"({"command":"version"})";
  const std::string a(kVersionAnswer);
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"empty input", "", ""},
      {"blank lines get no answer", "\n\n \t\r\n\v\f\n", ""},
      {"Unicode white space is blank", "\xc2\x85\xc2\xa0\xe2\x80\x83\xe3\x80\x80\n", ""},
      {"white space around a request", " \t" + v + " \r\n", a},
      {"carriage return and line feed", v + "\r\n" + v + "\r\n", a + a},
      {"last line without a line feed", v + "\n" + v, a + a},
      {"last line of blanks without a line feed", v + "\n  ", a},
      {"blank lines between requests", "\n" + v + "\n\n\n" + v + "\n", a + a},
      // Control bytes and DEL are not white space: such a line is answered.
      {"control bytes are not blank", "\x01\n\x7f\n",
       R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not JSON: invalid character '\\x01' looking for beginning of value"}})"
       "\n"
       R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not JSON: invalid character '\\x7f' looking for beginning of value"}})"
       "\n"},
      // No-break space is blank for the framing but not for the reader.
      {"no-break space before JSON", "\xc2\xa0" + v + "\n",
       R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not JSON: invalid character '\\xc2' looking for beginning of value"}})"
       "\n"},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      Engine engine("1", Operators());
      Served run = serve(engine, c.input, chunk);
      EXPECT_TRUE(run.status.ok()) << run.status.text();
      EXPECT_EQ(run.output(), c.output);
    }
  }
}

// Answers are gathered while more whole lines wait in the input: each write
// holds whole answer lines, in order, and the pending answers go out once
// they reach 64 KiB, and when no whole line is left. The clock is read for
// each answer that waits for others, and for no other.
TEST(EngineServe, GathersTheAnswersOfLinesThatWaitTogether) {
  Engine engine("1", Operators());
  std::string input, expected;
  const int kLines = 2000;
  for (int i = 0; i < kLines; ++i) {
    input += R"({"id":)" + std::to_string(i) +
             R"(,"command":"nope"})"
             "\n";
    expected += R"({"id":)" + std::to_string(i) +
                R"(,"ok":false,"error":{"code":"BAD_REQUEST","message":"unknown command \"nope\""}})"
                "\n";
  }
  Served run = serve(engine, input, input.size());
  EXPECT_TRUE(run.status.ok()) << run.status.text();
  EXPECT_EQ(run.output(), expected);
  ASSERT_EQ(run.writes.size(), 1 + expected.size() / (64 * 1024));
  for (size_t i = 0; i < run.writes.size(); ++i) {
    const std::string& w = run.writes[i];
    EXPECT_EQ(w.back(), '\n');
    EXPECT_LT(w.size(), 64u * 1024 + 200);
    if (i + 1 < run.writes.size()) {
      EXPECT_GE(w.size(), 64u * 1024);
    }
  }
  // Not for the answers that reach 64 KiB nor for the last one.
  EXPECT_EQ(run.clockReads, kLines - run.writes.size());

  // Handed out in small reads, a line is whole only after the read that
  // ends it, and its answer is written before the next read.
  size_t forty = 0, fortyAnswers = 0;
  for (int i = 0; i < 40; ++i) {
    forty = input.find('\n', forty) + 1;
    fortyAnswers = expected.find('\n', fortyAnswers) + 1;
  }
  Served split = serve(engine, input.substr(0, forty), 7);
  EXPECT_EQ(split.output(), expected.substr(0, fortyAnswers));
  EXPECT_EQ(split.writes.size(), 40u);
  EXPECT_EQ(split.clockReads, 0u);
}

// The answer to a line is written before the engine waits for the next one:
// a host that sends one request and waits for its answer never stalls.
TEST(EngineServe, HostThatWaitsForEachAnswerGetsItAtOnce) {
  int toEngine[2], fromEngine[2];
  ASSERT_EQ(pipe(toEngine), 0);
  ASSERT_EQ(pipe(fromEngine), 0);
  Engine engine("1", Operators());
  Status served;
  std::thread server([&] {
    served = engine.Serve(
        [&](char* buf, size_t n) -> StatusOr<size_t> {
          ssize_t k = ::read(toEngine[0], buf, n);
          if (k < 0) return Status::Plain("read failed");
          return static_cast<size_t>(k);
        },
        [&](std::string_view text) -> Status {
          while (!text.empty()) {
            ssize_t k = ::write(fromEngine[1], text.data(), text.size());
            if (k <= 0) return Status::Plain("write failed");
            text.remove_prefix(static_cast<size_t>(k));
          }
          return Status::Ok();
        });
    ::close(fromEngine[1]);
  });
  // Reads one answer line, waiting at most 10 seconds for it.
  auto answer = [&]() -> std::string {
    std::string got;
    char c;
    while (got.empty() || got.back() != '\n') {
      pollfd p{fromEngine[0], POLLIN, 0};
      if (poll(&p, 1, 10000) != 1 || ::read(fromEngine[0], &c, 1) != 1) return got + "<stalled>";
      got.push_back(c);
    }
    return got;
  };
  for (int i = 0; i < 20; ++i) {
    std::string line = R"({"id":)" + std::to_string(i) +
                       R"(,"command":"version"})"
                       "\n";
    ASSERT_EQ(::write(toEngine[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string expected = R"({"id":)" + std::to_string(i) + "," + std::string(kVersionAnswer).substr(1);
    EXPECT_EQ(answer(), expected) << "request " << i;
  }
  // A request split across two writes is answered once its end arrives.
  ASSERT_EQ(::write(toEngine[1], "{\"command\":", 11), 11);
  ASSERT_EQ(::write(toEngine[1], "\"version\"}\n", 12), 12);
  EXPECT_EQ(answer(), kVersionAnswer);
  ::close(toEngine[1]);
  server.join();
  EXPECT_TRUE(served.ok()) << served.text();
  ::close(toEngine[0]);
  ::close(fromEngine[0]);
}

// A slow line among fast ones that all arrive at once: the answers before
// it go out once they are 1 ms old (here, right after the slow line, which
// takes 30 ms of the test's clock), not only when the input runs dry.
TEST(EngineServe, SlowLineBetweenFastOnes) {
  Operators slow;
  slow.emplace("x-slow", [](const std::vector<HostValue>&) -> StatusOr<HostValue> {
    testNow += std::chrono::milliseconds(30);
    return HostValue(true);
  });
  Engine engine("1", std::move(slow));
  const std::string fast = R"({"id":1,"command":"nope"})"
                           "\n";
  const std::string slowLine = R"({"id":2,"command":"expression","expr":{"op":"x-slow","args":[]}})"
                               "\n";
  const std::string fastAnswer =
      R"({"id":1,"ok":false,"error":{"code":"BAD_REQUEST","message":"unknown command \"nope\""}})"
      "\n";
  const std::string slowAnswer = R"({"id":2,"ok":true,"result":true})"
                                 "\n";
  Served run = serve(engine, fast + slowLine + fast + fast, 4096);
  EXPECT_TRUE(run.status.ok()) << run.status.text();
  ASSERT_EQ(run.writes.size(), 2u) << run.output();
  EXPECT_EQ(run.writes[0], fastAnswer + slowAnswer);
  EXPECT_EQ(run.writes[1], fastAnswer + fastAnswer);
}

// A line far longer than any buffer is read whole; nesting beyond the
// reader's bound is refused for that line only.
TEST(EngineServe, ServesTheLineAfterAVeryDeepOne) {
  Engine engine("1", Operators());
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::string big = R"({"id":")" + std::string(300000, 'x') + R"(","command":"version"})";
  Served run = serve(engine,
                     deep + "\n" +
                         R"({"command":"version"})"
                         "\n" +
                         big + "\n",
                     65536);
  EXPECT_TRUE(run.status.ok()) << run.status.text();
  std::vector<std::string> got = run.lines();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not JSON: exceeded max depth of 1000"}})");
  EXPECT_EQ(got[1] + "\n", kVersionAnswer);
  EXPECT_EQ(got[2].substr(0, 8), R"({"id":"x)");
  EXPECT_EQ(got[2].size() + 1, 300000 + kVersionAnswer.size() + 8);
}

TEST(EngineServe, WriteFailureEndsServe) {
  Engine engine("1", Operators());
  std::string v = R"({"command":"version"})"
                  "\n";
  // One line per read: each answer is written before the next read.
  Served run = serve(engine, v + v + v, v.size(), /*failWriteAt=*/1);
  EXPECT_EQ(run.status.text(), "write /dev/stdout: broken pipe");
  EXPECT_EQ(run.output(), kVersionAnswer);  // the third line is never answered
  EXPECT_EQ(run.reads, 2u);
}

TEST(EngineServe, ReadErrorEndsServeAfterAnsweringWhatWasRead) {
  Engine engine("1", Operators());
  std::string v = R"({"command":"version"})";
  Served run = serve(engine, v + "\n" + v, 4, -1, /*readError=*/true);
  EXPECT_EQ(run.status.text(), "read /dev/stdin: input/output error");
  EXPECT_EQ(run.output(), std::string(kVersionAnswer) + std::string(kVersionAnswer));

  Engine again("1", Operators());
  Served failing = serve(again, v + "\n" + v, 4, /*failWriteAt=*/1, /*readError=*/true);
  EXPECT_EQ(failing.status.text(), "write /dev/stdout: broken pipe");
}

// HandleLine and handle agree: the line's response is handle's object,
// written compactly.
TEST(EngineHandle, HandleLineWritesTheObjectOfHandle) {
  const std::string& bundle = fixtureVars().at("BUNDLE");
  const std::vector<std::string> lines = {
      R"({"id":[1,{"a":null}],"command":"version"})",
      R"({"command":"load","bundle":)" + bundle + "}",
      R"({"id":"e","command":"evaluate","ruleset":"shop","request":{"entity":"Order","operation":"create","data":{"id":"o1","price":30,"qty":2}}})",
      R"({"id":2,"command":"evaluate","ruleset":"shop","channel":"client","request":{"entity":"Order","operation":"create","data":{"price":30,"qty":5}}})",
      R"({"id":3,"command":"load","bundle":{}})",
      R"("text")",
      // Ids of every kind, written as the value writer writes them, with a
      // success and with an error after them.
      R"({"id":-12.5e-3,"command":"evaluate","ruleset":"shop","request":{"entity":"Order","operation":"create"}})",
      R"({"id":123456789012345678901234567890123456789012345678901234567890123,"command":"version"})",
      R"({"id":1234567890123456789012345678901234567890123456789012345678901234567890,"command":"version"})",
      R"({"id":"a\"b\\c\u2028\u00e9\u0001","command":"evaluate","ruleset":"shop","request":{"entity":"Order","operation":"create"}})",
      R"({"id":"","command":"evaluate","ruleset":"none","request":{"entity":"Order","operation":"create"}})",
      R"({"id":null,"command":"evaluate","ruleset":"shop","request":5})",
      R"({"id":true,"command":"nothing"})",
      R"({"id":{"a":[1,"\u2028"]},"command":"evaluate","ruleset":"shop","request":{"entity":"Order","operation":"create"}})",
      R"({"command":"evaluate","ruleset":"shop","request":{"entity":"Order","operation":"create"}})",
      R"({"command":"evaluate","ruleset":"shop","channel":"other","request":{}})",
  };
  Engine one("1", Operators()), other("1", Operators());
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 60));
    EXPECT_EQ(one.HandleLine(line), compact(Value(other.handle(normalizedJson(line)))));
  }
}

// A host operator's result keeps to the size limit: x-test-reverse of
// 22 MiB of invalid bytes, each of which becomes a U+FFFD of three bytes, is
// refused, and the line after it is served.
TEST(EngineLimits, HostOperatorResultsKeepToTheSizeLimit) {
  const std::string line =
      R"({"id":1,"command":"expression","functions":{"d":{"params":["s","n"],"body":{"op":"if","args":[)"
      R"({"op":"lte","args":[{"var":"arg.n"},0]},{"var":"arg.s"},{"fn":"d","args":[{"op":"concat","args":[)"
      R"({"var":"arg.s"},{"var":"arg.s"}]},{"op":"sub","args":[{"var":"arg.n"},1]}]}]}}},)"
      R"("expr":{"op":"x-test-reverse","args":[{"fn":"d","args":[")" +
      std::string(43, '\xff') + R"(",19]}]}})";
  const std::string next = R"({"id":2,"command":"expression","expr":{"op":"x-test-reverse","args":["ab)"
                           "\xff"
                           R"("]}})";
  Engine engine("1", ConformanceOperators());
  Served run = serve(engine, line + "\n" + next + "\n", 65536);
  EXPECT_TRUE(run.status.ok()) << run.status.text();
  std::vector<std::string> got = run.lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], R"({"id":1,"ok":false,"error":{"code":"EVALUATION_ERROR","message":"value larger than 64 MiB"}})");
  EXPECT_EQ(got[1],
            "{\"id\":2,\"ok\":true,\"result\":\"\xef\xbf\xbd"
            "ba\"}");
}

// An allocation failure while handling a line answers that line and the
// engine goes on. Each case runs in a child process under a limit on its
// address space (which AddressSanitizer cannot run under).
#ifndef QUORTEST_NO_MEMORY_LIMIT

const std::string kOutOfMemoryAnswer =
    R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"not enough memory to handle the request"}})"
    "\n";

// A line of 16 million list elements: the line (32 MB) fits, the values it
// is read into (16 bytes each) do not. The next line is served.
int valuesTooBigChild() {
  Engine engine("1", Operators());
  std::string line = R"({"id":5,"command":"version","x":[)";
  const size_t start = line.size();
  const size_t n = 16u << 20;
  line.resize(start + 2 * n);
  for (size_t i = 0; i < n; ++i) {
    line[start + 2 * i] = '0';
    line[start + 2 * i + 1] = ',';
  }
  line += "0]}\n";
  line += R"({"command":"version"})"
          "\n";
  quortest::limitMemory(160u << 20);
  Served run = serve(engine, line, 65536);
  bool ok = run.status.ok() && run.output() == kOutOfMemoryAnswer + std::string(kVersionAnswer);
  return ok ? 0 : 1;
}

// A line of 400 MB that cannot be held at all: it is skipped to its end and
// answered, and the next line is served.
int lineTooLongChild() {
  Engine engine("1", Operators());
  quortest::limitMemory(100u << 20);
  quortest::HugeLineInput input(400u << 20,
                                "\n"
                                R"({"command":"version"})"
                                "\n");
  std::vector<std::string> writes;
  Status st = engine.Serve([&](char* buf, size_t n) -> StatusOr<size_t> { return input.read(buf, n); },
                           [&](std::string_view text) -> Status {
                             writes.emplace_back(text);
                             return Status::Ok();
                           });
  std::string all;
  for (const std::string& w : writes) all += w;
  bool ok = st.ok() && all == kOutOfMemoryAnswer + std::string(kVersionAnswer);
  return ok ? 0 : 1;
}

// A result that is made but cannot be written: 16 Mi control characters
// (built from one, in 24 doublings) are 96 MiB as JSON escapes. The answer
// is the error after the request's id, and the next line is served.
int resultTooBigToWriteChild() {
  Engine engine("1", Operators());
  std::string expr = R"({"var":"data.s"})";
  for (int i = 0; i < 24; ++i) expr = R"({"fn":"d","args":[)" + expr + "]}";
  std::string line =
      R"({"id":7,"command":"expression","env":{"data":{"s":"\u0001"}},)"
      R"("functions":{"d":{"params":["x"],"body":{"op":"concat","args":[{"var":"arg.x"},{"var":"arg.x"}]}}},)"
      R"("expr":)" +
      expr + "}\n" + R"({"command":"version"})" + "\n";
  quortest::limitMemory(64u << 20);
  Served run = serve(engine, line, 65536);
  bool ok =
      run.status.ok() &&
      run.output() ==
          R"({"id":7,"ok":false,"error":{"code":"BAD_REQUEST","message":"not enough memory to handle the request"}})"
          "\n" +
              std::string(kVersionAnswer);
  return ok ? 0 : 1;
}

TEST(EngineMemory, AllocationFailureAnswersTheLineAndGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(valuesTooBigChild()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(lineTooLongChild()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(resultTooBigToWriteChild()), testing::ExitedWithCode(0), "");
}

// A line of N bytes is read and answered within a small multiple of N of
// address space: a 40 MiB string, held in the line buffer and then as a
// value, within four times its size.
int longStringChild() {
  Engine engine("1", Operators());
  std::string line =
      R"({"id":1,"command":"expression","expr":{"op":"len","args":[{"var":"data.s"}]},"env":{"data":{"s":")";
  line.append(40u << 20, 'a');
  line += "\"}}}\n";
  quortest::limitMemory(160u << 20);
  Served run = serve(engine, line, 65536);
  bool ok = run.status.ok() && run.output() == R"({"id":1,"ok":true,"result":41943040})"
                                               "\n";
  return ok ? 0 : 1;
}

// A line of 16 MiB made of small values of one shape, from a version
// line's member that the command does not read: answered, and the next
// line too, within 24 bytes of address space per byte of the line (and a
// few MiB for what any line takes).
int smallValuesChild(const char* element) {
  Engine engine("1", Operators());
  std::string line = R"({"command":"version","x":[)";
  const std::string e = std::string(element) + ",";
  while (line.size() < (16u << 20)) line += e;
  line += std::string(element) + "]}\n";
  line += R"({"command":"version"})"
          "\n";
  quortest::limitMemory((8u << 20) + 24 * line.size());
  Served run = serve(engine, line, 65536);
  return run.status.ok() && run.output() == std::string(kVersionAnswer) + std::string(kVersionAnswer) ? 0 : 1;
}

// About n bytes of lists of one element nested 50 deep, side by side: the
// shape whose values cost the most per byte of text.
std::string nestedLists(size_t n) {
  const std::string one = std::string(50, '[') + "1" + std::string(50, ']');
  std::string out = "[" + one;
  while (out.size() < n) out += "," + one;
  return out + "]";
}

// A document or data carried inside a line is read from the line's tree,
// not copied: each kind of line that carries one, holding 4 MiB of the
// costliest shape, is answered within 42 bytes of address space per byte of
// the line (and a few MiB for what any line takes). The first line, when
// there is one, loads a small ruleset and is served before the limit. An
// answer that must hold a text (a refused document's closing problem) is
// also shorter than twice the line and 1 MiB.
int carriedDocumentChild(const std::string& first, const std::string& line, std::string_view answer,
                         std::string_view holds = {}) {
  Engine engine("1", Operators());
  if (!first.empty() && serve(engine, first + "\n", 65536).lines().size() != 1) return 2;
  const std::string input = line + "\n";
  quortest::limitMemory((8u << 20) + 42 * input.size());
  Served run = serve(engine, input, 65536);
  const std::string out = run.output();
  if (!holds.empty() && (out.find(holds) == std::string::npos || out.size() >= (1u << 20) + 2 * input.size())) return 3;
  return run.status.ok() && out.starts_with(answer) ? 0 : 1;
}

// About n bytes of copies of one element in a list.
std::string listOf(std::string_view element, size_t n) {
  std::string out = "[" + std::string(element);
  while (out.size() < n) out += "," + std::string(element);
  return out + "]";
}

TEST(EngineMemory, ADocumentInsideALineIsNotCopied) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string data = nestedLists(4u << 20);
  auto manifest = [](std::string_view channel, std::string_view extra) {
    return R"({"id":"m","version":"1","checksum":"c","channel":")" + std::string(channel) + R"(","rules":[])" +
           std::string(extra) + "}";
  };
  auto bundle = [&](std::string_view extra) {
    return R"({"quorvaneBundle":"1.0.0","manifests":{"server":)" + manifest("server", extra) + R"(,"client":)" +
           manifest("client", "") + "}}";
  };
  const std::string load = R"({"command":"load","bundle":)" + bundle("") + "}";
  auto ruleset = [](std::string_view id, std::string_view rules, std::string_view extra = {}) {
    return R"({"quorvane":"1.0.0","kind":"RuleSet","metadata":{"id":")" + std::string(id) +
           R"(","version":"1.0.0","title":"M"},"scope":[{"level":"org","id":"acme"}],"rules":)" + std::string(rules) +
           std::string(extra) + "}";
  };
  const std::string document = ruleset("acme.m", "[]", R"(,"x-data":)" + data);
  // Invalid documents of 4 MiB: rules of that shape (a problem each), empty
  // rules (twelve each), one rule reading that many undeclared params, a
  // hundred rules whose problems each name the one default locale.
  const std::string emptyRules = listOf("{}", 4u << 20);
  const std::string params =
      R"([{"id":"r","kind":"validation","target":{"entity":"E"},"operations":["create"],"assert":{"op":"and","args":)" +
      listOf(R"({"var":"params.x"})", 4u << 20) + R"(},"severity":"error","finding":{"code":"R-1","message":"m"}}])";
  std::string missing = "[";
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    missing += (i ? R"(,{"id":"r)" : R"({"id":"r)") + n +
               R"(","kind":"validation","target":{"entity":"E"},"operations":["create"],"assert":true,)"
               R"("severity":"error","finding":{"code":"R-)" +
               n + R"(","message":"m"}})";
  }
  missing += "]";
  const std::string refused = R"({"id":1,"ok":false,"error":{"code":"LOAD_FAILED",)";
  auto compile = [](const std::string& document, std::string_view registry = {}) {
    return R"({"id":1,"command":"compile","document":)" + document + std::string(registry) + "}";
  };
  struct Case {
    const char* name;
    std::string first, line, answer;
    std::string_view holds = {};
  } cases[] = {
      {"compile", "", R"({"id":1,"command":"compile","document":)" + document + "}", R"({"id":1,"ok":true,)"},
      {"load", "", R"({"id":1,"command":"load","bundle":)" + bundle(R"(,"x-data":)" + data) + "}",
       R"({"id":1,"ok":true,)"},
      {"evaluate", load,
       R"({"id":1,"command":"evaluate","ruleset":"m","request":{"entity":"E","operation":"create","data":{"x":)" +
           data + "}}}",
       R"({"id":1,"ok":true,)"},
      {"expression", "",
       R"({"id":1,"command":"expression","expr":{"op":"len","args":[{"var":"data.x"}]},"env":{"data":{"x":)" + data +
           "}}}",
       R"({"id":1,"ok":true,)"},
      // Refused documents: their first problems and the count of the rest.
      {"compile of rules of that shape", "", compile(ruleset("acme.m", data)), refused, "TOO_MANY_PROBLEMS"},
      {"compile of empty rules", "", compile(ruleset("acme.m", emptyRules)), refused, "TOO_MANY_PROBLEMS"},
      {"compile of undeclared params", "",
       compile(ruleset("acme.m", params, R"(,"entities":{"E":{"schema":{"$ref":"e.json#/E"}}})")), refused,
       "TOO_MANY_PROBLEMS"},
      {"compile of a child of an invalid parent", "",
       compile(ruleset("acme.c", "[]", R"(,"extends":[{"ruleset":"acme.p","version":"1.0.0"}])"),
               R"(,"registry":{"acme.p":)" + ruleset("acme.p", emptyRules) + "}"),
       refused, "TOO_MANY_PROBLEMS"},
      {"compile of problems that name one long text", "",
       compile(ruleset("acme.m", missing,
                       R"(,"entities":{"E":{"schema":{"$ref":"e.json#/E"}}},"defaultLocale":")" +
                           std::string(4u << 20, 'x') + "\"")),
       refused, "TOO_MANY_PROBLEMS"},
      {"load of a bundle without a usable manifest", "",
       R"({"id":1,"command":"load","bundle":{"quorvaneBundle":"1.0.0","manifests":{"server":)" + data + "}}}", refused,
       "BUNDLE_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(std::exit(carriedDocumentChild(c.first, c.line, c.answer, c.holds)), testing::ExitedWithCode(0), "");
  }
}

// After a line of many small values, what its values took goes back to
// the system before the next read: the resident memory is near what it was
// before the line.
int residentAfterLargeLineChild() {
  auto resident = [] {
    std::optional<std::string> statm = quortest::readFile("/proc/self/statm");
    return statm ? std::stoul(statm->substr(statm->find(' ') + 1)) * 4096 : 0;
  };
  Engine engine("1", Operators());
  serve(engine, R"({"command":"version"})"
                "\n");
  const size_t idle = resident();
  {
    std::string line = R"({"command":"version","x":[)";
    while (line.size() < (16u << 20)) line += R"({"a":1,"b":[2]},)";
    line += "{}]}\n";
    Served run = serve(engine, line, 65536);
    if (!run.status.ok() || run.output() != kVersionAnswer) return 2;
  }
  return resident() < idle + (8u << 20) ? 0 : 1;
}

TEST(EngineMemory, AddressSpaceFollowsTheLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(longStringChild()), testing::ExitedWithCode(0), "");
  for (const char* element : {"1", "{}", "[]", "\"\"", "0.5", R"({"a":1})", "1.0", R"({"a":1.0})", "[1.0]"}) {
    SCOPED_TRACE(element);
    EXPECT_EXIT(std::exit(smallValuesChild(element)), testing::ExitedWithCode(0), "");
  }
}

TEST(EngineMemory, WhatALargeLineTookIsGivenBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(residentAfterLargeLineChild()), testing::ExitedWithCode(0), "");
}

#else

TEST(EngineMemory, AllocationFailureAnswersTheLineAndGoesOn) {
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
}

TEST(EngineMemory, AddressSpaceFollowsTheLine) {
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
}

TEST(EngineMemory, WhatALargeLineTookIsGivenBack) { GTEST_SKIP() << "the sanitizer's allocator keeps what is freed"; }

TEST(EngineMemory, ADocumentInsideALineIsNotCopied) {
  GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
}

#endif

}  // namespace
