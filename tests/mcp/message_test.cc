// Each line the server reads, and its answer: ids as they were written,
// member names and repeated members, params of every kind and numbers
// beyond the range of a double, the numbers a tool receives, messages that
// get no answer, lines that are not JSON or not an object, and batches. The
// answers are asserted byte for byte: the error codes, the ids, and which
// fault wins when a message has several.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "mcp/generic.h"
#include "mcp/server.h"

namespace quor::mcp {
namespace {

using quorvane::Object;
using quorvane::StatusOr;
using quorvane::Value;

// A server with one tool, echo, whose result is its arguments as compact
// JSON text.
struct EchoServer {
  Server server{"n", "v"};
  EchoServer() {
    Tool echo;
    echo.Name = "echo";
    echo.Description = "d";
    echo.InputSchema = Value(Object::New());
    echo.Call = [](const Object& arguments) -> StatusOr<Value> {
      auto text = writeGeneric(Value(arguments), "", false);
      if (!text.ok()) return text.status();
      return Value::String(*text);
    };
    server.AddTool(echo);
  }
};

const std::optional<std::string_view> kNone;

struct Case {
  std::string_view line;
  std::optional<std::string_view> answer;
};

TEST(McpMessageTest, LinesOfEveryShapeGetTheirAnswers) {
  static const Case kCases[] = {
      // Ids are echoed as sent, white space between tokens removed, escapes kept, bytes that are not
      // UTF-8 as \ufffd; a number id is never converted.
      {R"j({"jsonrpc":"2.0","id":null,"method":"ping"})j", R"j({"jsonrpc":"2.0","id":null,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id" :  "\u0041\n\"<&>\"\/" ,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":"\u0041\n\"<&>\"\/","result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":-1.50e+3,"method":"ping"})j", R"j({"jsonrpc":"2.0","id":-1.50e+3,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":1e400,"method":"ping"})j", R"j({"jsonrpc":"2.0","id":1e400,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":-0,"method":"ping"})j", R"j({"jsonrpc":"2.0","id":-0,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":12345678901234567890123,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":12345678901234567890123,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":{ "k" : [ 1 , { } , "x y" ] , "k" : 2 },"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":{"k":[1,{},"x y"],"k":2},"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":[ ],"method":"ping"})j", R"j({"jsonrpc":"2.0","id":[],"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":false,"method":"ping"})j", R"j({"jsonrpc":"2.0","id":false,"result":{}})j"},
      {"{\"jsonrpc\":\"2.0\",\"id\":[\"\xff"
       "\",{\"\xfe"
       "\":\"\xc0"
       "\xaf"
       "\"}],\"method\":\"ping\"}",
       R"j({"jsonrpc":"2.0","id":["\ufffd",{"\ufffd":"\ufffd\ufffd"}],"result":{}})j"},
      {R"j({"jsonrpc":"1.0","id":"\ud800","method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":"\ud800","error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      // Member names match exactly or under case folding (the long s too), escapes decoded; of a
      // repeated member the last occurrence in the text wins, whatever the letter case of each; null
      // leaves a text member as it was; every occurrence of jsonrpc and method must be a text or null.
      {R"j({"JSONRPC":"2.0","Id":3,"METHOD":"ping","Params":{}})j", R"j({"jsonrpc":"2.0","id":3,"result":{}})j"},
      {R"j({"j\u017fonrpc":"2.0","\u0069\u0044":4,"\u006dethod":"ping"})j",
       R"j({"jsonrpc":"2.0","id":4,"result":{}})j"},
      // A dotless i is no i: the message has no id, and a ping without one gets no answer.
      {R"j({"jsonrpc":"2.0","\u0131d":7,"method":"ping"})j", kNone},
      {"{\"jsonrpc\":\"2.0\",\"\xc4\xb0"
       "D\":7,\"method\":\"ping\"}",
       kNone},
      {R"j({"jsonrpc":"2.0","id":1,"ID":2,"id":3,"method":"ping"})j", R"j({"jsonrpc":"2.0","id":3,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","ID":1,"id":2,"ID":3,"method":"ping"})j", R"j({"jsonrpc":"2.0","id":3,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"Method":"no/such","method":"ping","Method":"no/such2"})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found: no/such2"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","Method":"no/such","method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","method":null})j", R"j({"jsonrpc":"2.0","id":1,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":5,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","METHOD":[]})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      {R"j({"jsonrpc":2,"jsonrpc":"2.0","id":1,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      {R"j({"jsonrpc":"2.0","JsonRpc":"1.0","id":1,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":1e400},"method":5})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"me\xfe"
       "thod\":\"ping\"}",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"pi\xff"
       "ng\"}",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"method not found: pi\xef"
       "\xbf"
       "\xbd"
       "ng\"}}"},
      {R"j({"jsonrpc":"2.0","id":1,"m\u00e9thod":"ping"})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      {R"j({"method":"ping","id":1,"jsonrpc":"2.0","extra":[1,{"method":"x"}]})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{}})j"},
      {"{ \"x\\\"\" :\t\"}\\\"method\\\":\\\"no\\\"{\" ,\n\"jsonrpc\" : \"2.0\" , \"id\" : [ \"]\" , { \"a\" : \"\\\"}\" } ] "
       ", \"method\"\r\n:\"ping\" }",
       R"j({"jsonrpc":"2.0","id":["]",{"a":"\"}"}],"result":{}})j"},
      // Params: absent or null is empty; any other value that is not an object is refused for every
      // method before the method is looked up; so is a number beyond the range of a double anywhere in
      // them (the first in order), while one that rounds to zero is not.
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":null})j", R"j({"jsonrpc":"2.0","id":1,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params must be an object"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"no/such","params":"x"})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params must be an object"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":true})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params must be an object"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1,"b":{"c":[2,-1e401,3],"d":1e402},"e":1e403}})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params: b.c[1]: -1e401 is out of range"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"no/such","params":{"n":1.7976931348623159e308}})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params: n: 1.7976931348623159e308 is out of range"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":1.7976931348623157e308,"m":1e-400,"z":0e999}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope","x":1E+400}})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params: x: 1E+400 is out of range"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1e500,"a":2}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1e400},"PARAMS":{},"params":[]})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params must be an object"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","Params":[],"params":{},"Params":{"a":1e400}})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params: a: 1e400 is out of range"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1e400},"params":null})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{}})j"},
      {R"j({"jsonrpc":"2.0","method":"ping","params":{"a":1e400}})j", kNone},
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nope","name":"echo","arguments":{"a":1},"arguments":{"b":2}}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"b\":2}","type":"text"}]}})j"},
      // Tool arguments reach the tool with every number the text of its nearest double; arguments that
      // are not an object are empty.
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":-0,"b":1.50,"c":1E+2,"d":1e-400,"e":-1e-400,"f":1e21,"g":100e-8,"h":5e-324,"i":2.5e-324}}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"a\":-0,\"b\":1.5,\"c\":100,\"d\":0,\"e\":-0,\"f\":1e+21,\"g\":0.000001,\"h\":5e-324,\"i\":5e-324}","type":"text"}]}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":123456789012345678901234567890,"b":9007199254740993,"c":0.30000000000000004,"d":1.7976931348623157e308,"e":0.0000000000000000000000000000001}}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"a\":1.2345678901234568e+29,\"b\":9007199254740992,\"c\":0.30000000000000004,\"d\":1.7976931348623157e+308,\"e\":1e-31}","type":"text"}]}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"b":1,"a":{"d":[1.0,{"z":1e1,"y":"s"}],"a":1,"a":2.0}}}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{\"a\":{\"a\":2,\"d\":[1,{\"y\":\"s\",\"z\":10}]},\"b\":1}","type":"text"}]}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":[1]}})j",
       R"j({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"{}","type":"text"}]}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{"x":1e400},"name":"echo"}})j",
       R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params: arguments.x: 1e400 is out of range"}})j"},
      // The literal null and messages without an id get no answer, even when their method fails; a
      // message whose jsonrpc or method is of another kind is no request (id null); a wrong version or
      // a missing method with an id is refused with that id.
      {R"j(null)j", kNone},
      {R"j({"jsonrpc":"2.0","method":"ping"})j", kNone},
      {R"j({"jsonrpc":"2.0","method":"no/such","params":[]})j", kNone},
      {R"j({"jsonrpc":"2.0","method":5})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      {R"j({"id":6,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      {R"j({"jsonrpc":"2.0","id":7})j",
       R"j({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      {R"j({"jsonrpc":"2.0","id":8,"method":""})j",
       R"j({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      {R"j({"jsonrpc":" 2.0","id":9,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}})j"},
      {R"j({"jsonrpc":"2.0","id":10,"method":"notifications/initialized"})j",
       R"j({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"method not found: notifications/initialized"}})j"},
      {R"j({})j", kNone},
      // A line that is not JSON, or is JSON but not an object.
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping")j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping"}})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {R"j({"jsonrpc":"2.0","id":1,"method":"ping"} x)j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {R"j({"jsonrpc":"2.0","id":01,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {R"j({"jsonrpc":"2.0","id":NaN,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {"\xff"
       "",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\xff"
       "",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {R"j("ping")j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      {R"j(-0)j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      {R"j( [1])j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}})j"},
      // Batches: answered element by element as one array, notifications and null left out; an empty
      // batch and a batch that is not JSON are one error.
      {R"j([1,{"jsonrpc":"2.0","id":7,"method":"ping"}])j",
       R"j([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}},{"jsonrpc":"2.0","id":7,"result":{}}])j"},
      {R"j([{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},null])j", kNone},
      {R"j([ {"jsonrpc":"2.0","id":"a","method":"ping"} , [] , "x" , {"jsonrpc":"2.0","id":"b","method":"nope"} , {"jsonrpc":"1.0","id":"c","method":"ping"} ])j",
       R"j([{"jsonrpc":"2.0","id":"a","result":{}},{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}},{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}},{"jsonrpc":"2.0","id":"b","error":{"code":-32601,"message":"method not found: nope"}},{"jsonrpc":"2.0","id":"c","error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}}])j"},
      {R"j([ ])j", R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"empty batch"}})j"},
      {R"j([{"jsonrpc":"2.0","id":1,"method":"ping"})j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {R"j([{"jsonrpc":"2.0","id":1,"method":"ping"}] x)j",
       R"j({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})j"},
      {R"j([[{"jsonrpc":"2.0","id":1,"method":"ping"}]])j",
       R"j([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}}])j"},
      {R"j([{"jsonrpc":"2.0","id":1,"method":"ping","params":{"n":1e400}},{"jsonrpc":"2.0","id":2,"ID":3,"method":"ping"}])j",
       R"j([{"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"params: n: 1e400 is out of range"}},{"jsonrpc":"2.0","id":3,"result":{}}])j"},
      {R"j([{"jsonrpc":"2.0","id":1,"method":"ping","method":5},{"jsonrpc":"2.0","Id":{ "a" : 1 },"method":"x","METHOD":"ping"}])j",
       R"j([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a request must be a JSON object"}},{"jsonrpc":"2.0","id":{"a":1},"result":{}}])j"},
      {"[{\"jsonrpc\":\"2.0\",\"id\":\"\xff"
       "\",\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"id\":1,\"m\xff"
       "ethod\":\"ping\"}]",
       R"j([{"jsonrpc":"2.0","id":"\ufffd","result":{}},{"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"not a JSON-RPC 2.0 request"}}])j"},

  };
  EchoServer s;
  for (const Case& c : kCases) {
    std::optional<std::string> answer = s.server.Handle(c.line);
    EXPECT_EQ(answer, c.answer) << c.line;
  }
}

// The reader's limit of 1000 levels counts the message's own object: an id
// or a member of params may be nested up to it, and one level more is a
// line that is not JSON, in a batch too.
TEST(McpMessageTest, NestingUpToTheReadersLimitIsAnswered) {
  EchoServer s;
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  auto ping = [](const std::string& id, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping","params":{"a":)" + params + "}}";
  };
  const std::string invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"invalid JSON"}})";
  EXPECT_EQ(s.server.Handle(ping(nested(999), "1")), R"({"jsonrpc":"2.0","id":)" + nested(999) + R"(,"result":{}})");
  EXPECT_EQ(s.server.Handle(ping(nested(1000), "1")), invalid);
  EXPECT_EQ(s.server.Handle(ping("1", nested(998))), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(s.server.Handle(ping("1", nested(999))), invalid);
  EXPECT_EQ(s.server.Handle("[" + ping("1", nested(997)) + "]"), R"([{"jsonrpc":"2.0","id":1,"result":{}}])");
  EXPECT_EQ(s.server.Handle("[" + ping("1", nested(998)) + "]"), invalid);
}

}  // namespace
}  // namespace quor::mcp
