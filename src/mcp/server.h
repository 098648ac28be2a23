// A small Model Context Protocol server: JSON-RPC 2.0 messages, one per
// line, read from an input and answered on an output. It knows nothing of
// rulesets or projects: it holds a registry of tools and an optional
// provider of readable resources, answers the discovery methods from them,
// runs a tool when one is called, and turns every malformed message into
// its JSON-RPC error.
//
// Answers: blank lines, the literal null and every message without an id
// get none, even when they fail; a line or batch element that is not JSON
// or not a request, and an empty batch, are answered with id null; every
// request that carries an id (null included) is answered. Nothing ends the
// loop but the end of the input or a failing read or write: a message whose
// method throws (an exception escaping a tool included) is answered with
// "internal error in <method>" and logged, and a line that exhausts memory
// is answered with an error while the loop goes on.
//
// Tool failures are tool results with isError set; JSON-RPC errors are for
// protocol faults only. The server keeps no state between messages: no
// negotiated version, no record of initialize.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::mcp {

// The protocol versions the server accepts, in order of preference; the
// first is also the answer to any other request.
inline constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// One agent tool. InputSchema is a JSON Schema object as a generic value;
// the server reads only its `required` list. Call gets the arguments (a
// generic object, numbers as doubles) and gives a generic value or an error.
struct Tool {
  std::string Name;
  std::string Title;  // empty: none
  std::string Description;
  quorvane::Value InputSchema;
  bool ReadOnly = false;
  std::function<quorvane::StatusOr<quorvane::Value>(const quorvane::Object& arguments)> Call;
};

// One readable resource.
struct Resource {
  std::string URI;
  std::string Name;
  std::string Description;
  std::string MimeType;
  std::function<quorvane::StatusOr<std::string>()> Read;
};

// Called afresh for every resources/list and resources/read.
using ResourceProvider = std::function<std::vector<Resource>()>;

// Up to n bytes into buf; 0 at the end of the input.
using ReadFn = std::function<quorvane::StatusOr<size_t>(char* buf, size_t n)>;
// The whole text, at once.
using WriteFn = std::function<quorvane::Status(std::string_view text)>;
// The steady clock's time now.
// One line of log text (with its line feed).
using LogFn = std::function<void(std::string_view line)>;

class Server {
 public:
  // An empty registry, no instructions, no resource provider, a log that
  // discards.
  Server(std::string name, std::string version);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string Name;
  std::string Version;
  std::string Instructions;  // empty: left out of the initialize result
  LogFn Log;                 // receives "mcp: <method> panicked: <what>\n"

  void SetResources(ResourceProvider provider);
  // Registers a copy: a new name goes to the end of the order, a known one
  // is replaced in its place.
  void AddTool(const Tool& tool);
  // Copies of the tools in registration order.
  std::vector<Tool> Tools() const;

  // Serves lines with the shared line loop (quorvane/engine/lines.h):
  // each non-blank line, trimmed of its white space, is answered through
  // Handle with compact JSON and a line feed, in one write as soon as it is
  // made. Returns at the end of the input (ok) or with the first read or
  // write error (a failing write ends the loop before the next line is
  // handled); data read before the end or a read error, a last line without
  // a line feed included, is handled first.
  quorvane::Status Serve(const ReadFn& read, const WriteFn& write);

  // The answer line for one trimmed, non-blank line (without its line feed),
  // or nothing: one response, or a batch's responses as one JSON array.
  std::optional<std::string> Handle(std::string_view line);

  // What one method gives: a result, an error (code non-zero), or nothing
  // (a notification).
  struct Outcome {
    bool answered = false;
    quorvane::Value result;
    int code = 0;
    std::string message;
  };

 private:
  // One message: its tree and its bytes. `canonical`: the reader found
  // every number of the line in canonical form (so none out of range).
  std::optional<std::string> handleOne(const quorvane::Value& message, std::string_view text, bool canonical);
  // Runs the method with the params of the message's tree (null: absent);
  // exceptions that escape it become an internal error.
  Outcome dispatch(const std::string& method, const quorvane::Value* params, bool hasID, bool canonical);
  // The method's row of methods(), or the answer for a method not there.
  Outcome route(const std::string& method, const quorvane::Object& params, bool hasID) const;

  // One row of the method table: the method name (matched exactly) and
  // what answers it, given the params (an object; absent and null are
  // empty). No method changes the server.
  struct Method {
    std::string_view name;
    Outcome (Server::*run)(const quorvane::Object& params) const;
  };
  static std::span<const Method> methods();
  Outcome initialize(const quorvane::Object& params) const;
  Outcome emptyResult(const quorvane::Object& params) const;
  Outcome listTools(const quorvane::Object& params) const;
  Outcome callTool(const quorvane::Object& params) const;
  Outcome listPrompts(const quorvane::Object& params) const;
  Outcome listResources(const quorvane::Object& params) const;
  Outcome readResource(const quorvane::Object& params) const;
  Outcome listResourceTemplates(const quorvane::Object& params) const;
  // The line for a request's outcome: its id and result or error.
  std::string response(std::string_view id, const Outcome& outcome, const std::string& method);

  mutable std::mutex mu_;  // guards tools_ and order_
  std::map<std::string, Tool, std::less<>> tools_;
  std::vector<std::string> order_;
  ResourceProvider resources_;
};

std::unique_ptr<Server> NewServer(std::string name, std::string version);

// The required names of the schema (its `required` list; text elements
// only) that the arguments lack or give as null, sorted by bytes.
std::vector<std::string> missingRequired(const quorvane::Value& schema, const quorvane::Object& arguments);

// The tools/call result of a value: a text as one text item; anything else
// as JSON indented by two blanks with HTML escaping on, plus, for an
// object, structuredContent (that text read back). A value the encoder
// refuses gives toolError("the result is not JSON: <error>").
quorvane::Value toolResult(const quorvane::Value& value);
// {"content": [{"type": "text", "text": message}], "isError": true}.
quorvane::Value toolError(std::string_view message);

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}.
std::string errorLine(std::string_view id, int code, std::string_view message);

}  // namespace quor::mcp
