// The agent protocol server's loop and its methods. Each line is read once
// (Handle): its tree answers every message of it, and a batch's elements
// are found as byte ranges of the same line, so an id is written back from
// the bytes the client sent (compacted). A message goes through decodeRequest (the
// envelope), dispatch (params checked, every exception of a method caught
// and logged) and route (the method table, compared exactly); tool calls
// take the registry's mutex only for the lookup. Answers are written one
// line at a time as they are made, through the engine's line loop
// (serveLines), which also turns a line that exhausts memory into
// kOutOfMemoryAnswer and goes on.
#include "mcp/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>

#include "mcp/generic.h"
#include "mcp/wire.h"
#include "quorvane/base/text.h"
#include "quorvane/engine/lines.h"
#include "quorvane/json/json.h"
#include "quorvane/json/steps.h"

namespace quor::mcp {

using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;
constexpr int kResourceNotFound = -32002;

// The answer to a line that could not be held or handled for want of
// memory, written whole without building anything: its id may never have
// been read, so it goes out with id null.
constexpr std::string_view kOutOfMemoryAnswer =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32603,"message":"out of memory"}})"
    "\n";

Value text(std::string_view s) { return Value::String(s); }

Object textItem(std::string_view s) {
  Object item = Object::New();
  item.Set("type", text("text"));
  item.Set("text", text(s));
  return item;
}

Value emptyList() { return Value(List::New()); }

// {key: value}.
Value member(std::string_view key, Value value) {
  Object o = Object::New();
  o.Set(key, std::move(value));
  return Value(o);
}

std::string encodedText(std::string_view s) {
  auto encoded = writeGeneric(Value::String(s), "", false);
  return encoded.ok() ? *encoded : "\"\"";
}

}  // namespace

Server::Server(std::string name, std::string version)
    : Name(std::move(name)), Version(std::move(version)), Log([](std::string_view) {}) {}

std::unique_ptr<Server> NewServer(std::string name, std::string version) {
  return std::make_unique<Server>(std::move(name), std::move(version));
}

void Server::SetResources(ResourceProvider provider) { resources_ = std::move(provider); }

void Server::AddTool(const Tool& tool) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tools_.find(tool.Name);
  if (it == tools_.end()) {
    order_.push_back(tool.Name);
    tools_.emplace(tool.Name, tool);
  } else {
    it->second = tool;
  }
}

std::vector<Tool> Server::Tools() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Tool> out;
  out.reserve(order_.size());
  for (const std::string& name : order_) out.push_back(tools_.at(name));
  return out;
}

std::string errorLine(std::string_view id, int code, std::string_view message) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id;
  out += ",\"error\":{\"code\":";
  out += std::to_string(code);
  out += ",\"message\":";
  out += encodedText(message);
  out += "}}";
  return out;
}

Status Server::Serve(const ReadFn& read, const WriteFn& write) {
  // An allocation failure goes to the loop, which answers the line with
  // kOutOfMemoryAnswer; any other exception that escapes the handling of a
  // line (the methods catch their own) is logged and answered here.
  auto answer = [this](std::string_view line, std::string& out) {
    std::optional<std::string> answered;
    try {
      answered = Handle(quorvane::trimSpace(line));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      Log(std::string("mcp: a line panicked: ") + e.what() + "\n");
      answered = errorLine("null", kInternalError, "internal error");
    }
    if (!answered) return;
    out += *answered;
    out.push_back('\n');
  };
  // Each answer is written as soon as it is made (a tool call may take
  // seconds, and no answer waits for a later line), so the loop never asks
  // the age of a pending answer: it gets a clock that stands still.
  auto stoppedClock = [] { return std::chrono::steady_clock::time_point{}; };
  return quorvane::serveLines(read, write, stoppedClock, answer, kOutOfMemoryAnswer, quorvane::Gathering::kEach);
}

std::optional<std::string> Server::Handle(std::string_view line) {
  // The one read of the line: every message of it is answered from this
  // tree and the line's bytes.
  quorvane::ReadFacts facts;
  StatusOr<Value> message = quorvane::ParseJSON(line, facts);
  if (!message.ok()) return errorLine("null", kParseError, "invalid JSON");
  if (line.empty() || line[0] != '[') return handleOne(*message, line, facts.canonicalNumbers);
  // A batch: its elements are the items of the list, in the order of their
  // bytes.
  std::vector<std::string_view> elements;
  batchElements(line, elements);
  if (elements.empty()) return errorLine("null", kInvalidRequest, "empty batch");
  const quorvane::Items& items = message->listItems();
  std::string out;
  for (size_t i = 0; i < elements.size(); ++i) {
    std::optional<std::string> one = handleOne(items[i], elements[i], facts.canonicalNumbers);
    if (!one) continue;
    out += out.empty() ? "[" : ",";
    out += *one;
  }
  if (out.empty()) return std::nullopt;
  out += "]";
  return out;
}

std::optional<std::string> Server::handleOne(const Value& message, std::string_view text, bool canonical) {
  Request request;
  if (decodeRequest(message, text, request) == Decoded::kNotRequest) {
    return errorLine("null", kInvalidRequest, "a request must be a JSON object");
  }
  if (request.jsonrpc != "2.0" || request.method.empty()) {
    if (!request.hasID) return std::nullopt;
    return errorLine(quorvane::jsonCompact(request.id), kInvalidRequest, "not a JSON-RPC 2.0 request");
  }
  Outcome outcome = dispatch(request.method, request.params, request.hasID, canonical);
  // Without an id the method has still run; its outcome is not sent.
  if (!request.hasID) return std::nullopt;
  return response(quorvane::jsonCompact(request.id), outcome, request.method);
}

std::string Server::response(std::string_view id, const Outcome& outcome, const std::string& method) {
  if (outcome.code != 0) return errorLine(id, outcome.code, outcome.message);
  auto result = writeGeneric(outcome.result, "", false);
  if (!result.ok()) return errorLine(id, kInternalError, "internal error in " + method);
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id;
  out += ",\"result\":";
  out += *result;
  out += "}";
  return out;
}

namespace {

Server::Outcome resultOf(Value v) {
  Server::Outcome o;
  o.answered = true;
  o.result = std::move(v);
  return o;
}

Server::Outcome errorOf(int code, std::string message) {
  Server::Outcome o;
  o.answered = true;
  o.code = code;
  o.message = std::move(message);
  return o;
}

// The exception's text as the log line shows it.
std::string exceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace

Server::Outcome Server::dispatch(const std::string& method, const Value* params, bool hasID, bool canonical) {
  try {
    Object p;
    if (params == nullptr || params->isNull()) {
      p = Object::New();
    } else {
      if (!params->isObject()) return errorOf(kInvalidParams, "params must be an object");
      // Params may hold a number that no double carries (1e400), which is
      // said as such whatever the method (a line of canonical numbers holds
      // none); the numbers themselves are converted only where a method
      // reads them (a tool's arguments).
      if (Status checked = canonical ? Status::Ok() : checkGeneric(*params); !checked.ok()) {
        return errorOf(kInvalidParams, "params: " + checked.text());
      }
      p = params->asObject();
    }
    return route(method, p, hasID);
  } catch (...) {
    std::string what = exceptionText(std::current_exception());
    try {
      Log("mcp: " + method + " panicked: " + what + "\n");
    } catch (...) {
      // The log is best effort; the answer below still goes out.
    }
    return errorOf(kInternalError, "internal error in " + method);
  }
}

// The methods the server answers, compared exactly; route's lookup and its
// unknown-method answer read this table.
std::span<const Server::Method> Server::methods() {
  static constexpr Method kMethods[] = {
      {"initialize", &Server::initialize},        {"ping", &Server::emptyResult},
      {"logging/setLevel", &Server::emptyResult},  // the level is ignored
      {"tools/list", &Server::listTools},         {"tools/call", &Server::callTool},
      {"prompts/list", &Server::listPrompts},     {"resources/list", &Server::listResources},
      {"resources/read", &Server::readResource},  {"resources/templates/list", &Server::listResourceTemplates},
  };
  return kMethods;
}

Server::Outcome Server::route(const std::string& method, const Object& params, bool hasID) const {
  for (const Method& m : methods()) {
    if (m.name == method) return (this->*m.run)(params);
  }
  // A notification that the server does not act on; with an id it is an
  // unknown method like any other.
  if (!hasID && method.starts_with("notifications/")) return Outcome{};
  return errorOf(kMethodNotFound, "method not found: " + method);
}

Server::Outcome Server::emptyResult(const Object&) const { return resultOf(Value(Object::New())); }

Server::Outcome Server::initialize(const Object& params) const {
  std::string_view version = kProtocolVersions[0];
  std::string_view asked = params.str("protocolVersion");
  for (std::string_view known : kProtocolVersions) {
    if (!asked.empty() && asked == known) version = known;
  }
  Object capabilities = Object::New();
  Object tools = Object::New();
  tools.Set("listChanged", Value::Bool(false));
  capabilities.Set("tools", Value(tools));
  if (resources_) {
    Object res = Object::New();
    res.Set("listChanged", Value::Bool(false));
    res.Set("subscribe", Value::Bool(false));
    capabilities.Set("resources", Value(res));
  }
  Object info = Object::New();
  info.Set("name", text(Name));
  info.Set("version", text(Version));
  Object r = Object::New();
  r.Set("protocolVersion", text(version));
  r.Set("capabilities", Value(capabilities));
  r.Set("serverInfo", Value(info));
  if (!Instructions.empty()) r.Set("instructions", text(Instructions));
  return resultOf(Value(r));
}

Server::Outcome Server::listTools(const Object&) const {
  List list = List::New();
  for (const Tool& tool : Tools()) {
    Object entry = Object::New();
    entry.Set("name", text(tool.Name));
    if (!tool.Title.empty()) entry.Set("title", text(tool.Title));
    entry.Set("description", text(tool.Description));
    entry.Set("inputSchema", tool.InputSchema);
    Object annotations = Object::New();
    annotations.Set("readOnlyHint", Value::Bool(tool.ReadOnly));
    annotations.Set("destructiveHint", Value::Bool(false));
    annotations.Set("openWorldHint", Value::Bool(false));
    entry.Set("annotations", Value(annotations));
    list.push_back(Value(entry));
  }
  return resultOf(member("tools", Value(list)));
}

Server::Outcome Server::listPrompts(const Object&) const { return resultOf(member("prompts", emptyList())); }

Server::Outcome Server::listResources(const Object&) const {
  List list = List::New();
  if (resources_) {
    for (const Resource& res : resources_()) {
      Object entry = Object::New();
      entry.Set("uri", text(res.URI));
      entry.Set("name", text(res.Name));
      entry.Set("description", text(res.Description));
      entry.Set("mimeType", text(res.MimeType));
      list.push_back(Value(entry));
    }
  }
  return resultOf(member("resources", Value(list)));
}

Server::Outcome Server::listResourceTemplates(const Object&) const {
  return resultOf(member("resourceTemplates", emptyList()));
}

Server::Outcome Server::callTool(const Object& params) const {
  std::string name(params.str("name"));
  Tool tool;
  {
    // Held for the lookup only: no tool ever runs under the lock.
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tools_.find(name);
    if (it == tools_.end()) return errorOf(kInvalidParams, "unknown tool " + quorvane::quote(name));
    tool = it->second;
  }
  // The tool gets its arguments with every number as the text of a double,
  // made so where they lie: the message's tree is this line's own (Handle),
  // read by nothing after this call.
  const Value* given = params.find("arguments");
  Object arguments = Object::New();
  if (given != nullptr && given->isObject()) {
    Value own = *given;
    if (Status converted = generic(own, "arguments"); !converted.ok()) {
      return errorOf(kInvalidParams, "params: " + converted.text());
    }
    arguments = own.asObject();
  }
  std::vector<std::string> missing = missingRequired(tool.InputSchema, arguments);
  if (!missing.empty()) {
    return resultOf(toolError("missing required argument(s): " + quorvane::join(missing, ", ")));
  }
  if (!tool.Call) return resultOf(toolError("tool " + quorvane::quote(name) + " has no handler"));
  StatusOr<Value> value = tool.Call(arguments);
  if (!value.ok()) return resultOf(toolError(value.status().text()));
  return resultOf(toolResult(*value));
}

Server::Outcome Server::readResource(const Object& params) const {
  std::string uri(params.str("uri"));
  if (resources_) {
    for (const Resource& res : resources_()) {
      if (res.URI != uri) continue;
      if (!res.Read) return errorOf(kResourceNotFound, "resource not found: " + uri);
      StatusOr<std::string> content = res.Read();
      if (!content.ok()) return errorOf(kInternalError, content.status().text());
      Object item = Object::New();
      item.Set("uri", text(uri));
      item.Set("mimeType", text(res.MimeType));
      item.Set("text", text(*content));
      List contents = List::New();
      contents.push_back(Value(item));
      Object r = Object::New();
      r.Set("contents", Value(contents));
      return resultOf(Value(r));
    }
  }
  return errorOf(kResourceNotFound, "resource not found: " + uri);
}

std::vector<std::string> missingRequired(const Value& schema, const Object& arguments) {
  std::vector<std::string> missing;
  List required = schema.asObject().list("required");
  for (const Value& item : required) {
    if (!item.isString()) continue;
    const Value* given = arguments.find(item.asString());
    if (given == nullptr || given->isNull()) missing.emplace_back(item.asString());
  }
  std::sort(missing.begin(), missing.end());
  return missing;
}

Value toolError(std::string_view message) {
  List content = List::New();
  content.push_back(Value(textItem(message)));
  Object r = Object::New();
  r.Set("content", Value(content));
  r.Set("isError", Value::Bool(true));
  return Value(r);
}

Value toolResult(const Value& value) {
  std::string body;
  if (value.isString()) {
    body = std::string(value.asString());
  } else {
    auto encoded = writeGeneric(value, "  ", true);
    if (!encoded.ok()) return toolError("the result is not JSON: " + encoded.status().text());
    body = std::move(*encoded);
  }
  List content = List::New();
  content.push_back(Value(textItem(body)));
  Object r = Object::New();
  r.Set("content", Value(content));
  if (!value.isString() && !body.empty() && body[0] == '{') {
    auto structured = decodeGeneric(body);
    if (!structured.ok()) return toolError("the result is not JSON: " + structured.status().text());
    r.Set("structuredContent", *structured);
  }
  return Value(r);
}

}  // namespace quor::mcp
