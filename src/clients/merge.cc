// The JSON merge reads the whole file into the order-keeping value model
// and writes it back, so it is exact only for a file that comes back as it
// was read: the reader's facts (invalid UTF-8, a lone surrogate, a repeated
// key) tell the files that would not, and those are refused before
// anything is rewritten. An entry is compared by what it means, so the
// members a tool adds with their default values do not make it differ.
#include "clients/merge.h"

#include "clients/toml_merge.h"
#include "quorvane/base/text.h"
#include "quorvane/json/json.h"
#include "quorvane/json/steps.h"
#include "quorvane/values/values.h"

namespace quor::clients {

using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

// The value in the two-blank layout of the order-keeping writer, with a
// final line feed. Numbers are written with the texts they were read with
// (the writer is not given a normalized copy): a user's 12345678901234567891
// or 1.0 stays as it is, byte for byte.
std::string indented(const Value& v) {
  std::string out;
  quorvane::appendValue(out, v, "  ", 0);
  out.push_back('\n');
  return out;
}

// The message of a JSON file that a merge would not write back as it was
// read, in the form of the one for a file with comments.
Status notRoundTrip(std::string_view what) {
  return Status::Plain("not plain JSON (" + std::string(what) +
                       "); a merge would not write it back as it is: add the entry by hand (quor mcp install "
                       "--print)");
}

// Whether a JSON text survives a rewrite, from what the reader noted while
// it read it: the reader turns invalid UTF-8 and a lone surrogate escape
// into U+FFFD and keeps one value of a repeated key, so the writer would put
// back something else. Invalid UTF-8 is named first, then whichever of the
// other two the text holds first (a lone surrogate inside a repeated key is
// met before the key ends).
Status roundTrips(std::string_view text, const quorvane::ReadFacts& facts) {
  constexpr size_t kNowhere = quorvane::ReadFacts::kNowhere;
  if (facts.invalidUTF8 != kNowhere) return notRoundTrip("invalid UTF-8");
  const char* const end = text.data() + text.size();
  std::string_view key;
  if (facts.repeatedKey != kNowhere) {
    const char* const quote = text.data() + facts.repeatedKey;
    key = std::string_view(quote, static_cast<size_t>(quorvane::jsonStringEnd(quote, end) - quote));
  }
  const size_t keyEnd = key.empty() ? kNowhere : facts.repeatedKey + key.size();
  if (facts.loneSurrogate != kNowhere && facts.loneSurrogate < keyEnd)
    return notRoundTrip("a lone surrogate \\u" + std::string(text.substr(facts.loneSurrogate + 2, 4)));
  if (!key.empty()) return notRoundTrip("the key " + quorvane::quote(quorvane::jsonStringText(key)) + " is repeated");
  return Status::Ok();
}

// An entry as it means: "type" "stdio" is the default transport and an
// empty "env" sets nothing, so the members a tool adds with these values
// (claude writes both) do not make an entry different.
Value meaning(const Value& v) {
  if (!v.isObject()) return v;
  Object out = Object::New();
  for (const quorvane::Member& m : v.asObject()) {
    if (m.key == "type" && m.value.isString() && m.value.asString() == "stdio") continue;
    if (m.key == "env" && m.value.isObject() && m.value.asObject().Len() == 0) continue;
    out.Set(m.key, m.value);
  }
  return Value(out);
}

}  // namespace

Object entry(const Client& client, std::string_view command, const std::vector<std::string>& args) {
  Object e = Object::New();
  if (client.Name == "vscode") e.Set("type", Value::String("stdio"));
  e.Set("command", Value::String(command));
  List list = List::New();
  for (const std::string& a : args) list.push_back(Value::String(a));
  e.Set("args", Value(list));
  return e;
}

StatusOr<Merge> mergeJSON(std::string_view before, bool force, const Client& client, std::string_view name,
                          std::string_view command, const std::vector<std::string>& args) {
  Object root;
  quorvane::ReadFacts facts;
  if (!quorvane::trimSpace(before).empty()) {
    auto parsed = quorvane::ParseJSON(before, facts);
    if (!parsed.ok()) {
      return Status::Plain("not plain JSON (" + parsed.status().text() +
                           "); comments are not supported: add the entry by hand (quor mcp install --print)");
    }
    if (!parsed->isObject() || parsed->asObject().absent()) return Status::Plain("the file is not a JSON object");
    root = parsed->asObject();
  } else {
    root = Object::New();
  }

  Object servers;
  if (const Value* member = root.find(client.Key)) {
    if (!member->isObject() || member->asObject().absent()) {
      return Status::Plain(std::string(client.Key) + " is not an object");
    }
    servers = member->asObject();
  } else {
    servers = Object::New();
  }

  const Object next = entry(client, command, args);
  Merge m;
  if (const Value* old = servers.find(name)) {
    m.exists = true;
    m.same = quorvane::Equal(meaning(*old), meaning(Value(next)));
    if (m.same || !force) {
      m.after = std::string(before);
      return m;
    }
  }
  if (Status s = roundTrips(before, facts); !s.ok()) return s;
  servers.Set(name, Value(next));
  root.Set(client.Key, Value(servers));
  m.after = indented(Value(root));
  return m;
}

std::string Snippet(const Client& client, std::string_view name, std::string_view command,
                    const std::vector<std::string>& args) {
  if (client.Format == "toml") return tomlBlock(client.Key, name, command, args);
  Object servers = Object::New();
  servers.Set(name, Value(entry(client, command, args)));
  Object root = Object::New();
  root.Set(client.Key, Value(servers));
  return indented(Value(root));
}

}  // namespace quor::clients
