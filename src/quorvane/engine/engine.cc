// The frame of the engine protocol: turning one line into one response line,
// the response envelope, the protocol error and the choice of the command.
//
// The hot path (an `evaluate` line naming a kept ruleset) costs the reader,
// the command and the writer (a line whose numbers are not all in their
// canonical form has them rewritten where they lie, not copied): the
// response is written straight into the caller's buffer, not built as an
// object first.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "quorvane/engine/protocol.h"
#include "quorvane/expression/node.h"
#include "quorvane/json/arena.h"
#include "quorvane/json/json.h"

namespace quorvane {

namespace {

// Runs f and returns true, or false when it ran out of memory: a request
// whose handling or answer runs out is answered, not fatal, since what it
// built is freed while unwinding and the next line is served.
// (length_error: a container asked for more than it can ever hold.)
template <class F>
bool withinMemory(F&& f) {
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// A line read (in the arena when one is given) and normalized, or the
// reader's or normalizer's error. The tree is the line's alone, so its
// numbers are made canonical where they are, not in a copy of it.
StatusOr<Value> readLine(std::string_view line, ReadFacts& facts, LineArena* arena) {
  StatusOr<Value> parsed = arena ? arena->read(line, facts) : ParseJSON(line, facts);
  if (!parsed.ok()) return parsed.status();
  // The reader vouches for the plain number forms; only a line with other
  // forms (exponents, long or padded digits) is walked.
  if (facts.canonicalNumbers) return parsed;
  Status normalized = normalizeRead(*parsed);
  if (!normalized.ok()) return normalized;
  return parsed;
}

constexpr std::string_view kNotAnObject =
    R"({"ok":false,"error":{"code":"BAD_REQUEST","message":"a request is a JSON object"}})";

void appendError(std::string& out, const ProtocolError& error) {
  out += R"("ok":false,"error":)";
  appendValue(out, Value(error.value()), "", 0);
}

}  // namespace

Object ProtocolError::value() const {
  std::vector<Member> ms;
  ms.reserve(3);
  ms.push_back({"code", Value::String(code)});
  ms.push_back({"message", Value::String(std::string_view(message))});
  if (hasProblems) {
    List list = List::New();
    list.reserve(problems.size());
    for (const Problem& p : problems) {
      std::vector<Member> pm;
      pm.reserve(3);
      pm.push_back({"code", Value::String(std::string_view(p.code))});
      pm.push_back({"message", Value::String(std::string_view(p.message))});
      if (!p.rule.empty()) pm.push_back({"rule", Value::String(std::string_view(p.rule))});
      list.push_back(Value(Object::FromMembers(std::move(pm))));
    }
    ms.push_back({"problems", Value(list)});
  }
  return Object::FromMembers(std::move(ms));
}

ProtocolError loadFailed(const Status& error) {
  if (const std::vector<Problem>* problems = error.loadProblems()) {
    return ProtocolError{kLoadFailed, error.text(), *problems, true};
  }
  return badRequest(error.text());
}

Engine::Engine(std::string version, Operators operators)
    : version_(std::move(version)), operators_(std::move(operators)) {}

const RuleSet* Engine::kept(std::string_view id) const {
  auto it = loaded_.find(id);
  return it == loaded_.end() ? nullptr : &it->second;
}

LineMembers::LineMembers(const Object& line) {
  // The length picks the candidates (seven-byte keys also their second
  // byte); a compare of that many bytes tells them apart.
  using expr::sameBytes;
  for (const Member& m : line) {
    std::string_view k = m.key;
    const Value** slot = nullptr;
    switch (k.size()) {
      case 2:
        if (sameBytes(k, "id")) slot = &id;
        break;
      case 6:
        if (sameBytes(k, "bundle")) slot = &bundle;
        break;
      case 7:
        switch (k[1]) {
          case 'o':
            if (sameBytes(k, "command")) slot = &command;
            break;
          case 'u':
            if (sameBytes(k, "ruleset")) slot = &ruleset;
            break;
          case 'e':
            if (sameBytes(k, "request")) slot = &request;
            break;
          case 'h':
            if (sameBytes(k, "channel")) slot = &channel;
            break;
          default: break;
        }
        break;
      case 8:
        if (sameBytes(k, "manifest")) slot = &manifest;
        break;
      default: break;
    }
    if (slot && !*slot) *slot = &m.value;
  }
}

Engine::Answer Engine::dispatch(const Object& request, const LineMembers& members) {
  using Command = Answer (Engine::*)(const Object&, const LineMembers&);
  static constexpr struct {
    std::string_view word;
    Command run;
  } kCommands[] = {
      {"evaluate", &Engine::evaluateCommand}, {"version", &Engine::versionCommand},
      {"load", &Engine::loadCommand},         {"compile", &Engine::compileCommand},
      {"manifest", &Engine::manifestCommand}, {"expression", &Engine::expressionCommand},
  };
  const Value* command = members.command;
  if (command && command->isString()) {
    std::string_view word = command->asString();
    for (const auto& c : kCommands) {
      if (!expr::sameBytes(c.word, word)) continue;
      // As withinMemory, with the answer made in place (not moved out).
      try {
        return (this->*c.run)(request, members);
      } catch (const std::bad_alloc&) {
        return badRequest(std::string(kOutOfMemory));
      } catch (const std::length_error&) {
        return badRequest(std::string(kOutOfMemory));
      }
    }
  }
  return badRequest("unknown command " + show(command ? *command : Value()));
}

Object Engine::handle(const Value& request) {
  lineDepth_ = std::numeric_limits<int>::max();
  Object response = Object::New();
  if (!request.isObject()) {
    response.Set("ok", Value::Bool(false));
    response.Set("error", Value(badRequest("a request is a JSON object").value()));
    return response;
  }
  Object r = request.asObject();
  LineMembers members(r);
  if (members.id) response.Set("id", *members.id);
  Answer a = dispatch(r, members);
  if (a.error) {
    response.Set("ok", Value::Bool(false));
    response.Set("error", Value(a.error->value()));
  } else {
    response.Set("ok", Value::Bool(true));
    response.Set("result", a.evaluated ? Value(a.evaluated->jsonValue()) : a.result);
  }
  return response;
}

// The same envelope as handle, written directly.
void Engine::respond(const Object& r, const LineMembers& members, std::string& out) {
  // The envelope up to the result, as if the command succeeds: a command
  // that fails, even after writing part of its success (out of memory), is
  // answered with its error in place of all that follows the id.
  constexpr std::string_view kIdHead = R"({"id":)";
  constexpr std::string_view kOk = R"("ok":true,"result":)";
  const Value* id = members.id;
  std::string_view number = id ? id->numberText() : std::string_view();
  size_t mark;
  if (!number.empty() && number.size() <= 64) {
    // A number id, the usual one, with the rest of the head in one append.
    char head[kIdHead.size() + 64 + 1 + kOk.size()];
    char* h = head;
    std::memcpy(h, kIdHead.data(), kIdHead.size());
    h += kIdHead.size();
    std::memcpy(h, number.data(), number.size());
    h += number.size();
    *h++ = ',';
    std::memcpy(h, kOk.data(), kOk.size());
    h += kOk.size();
    out.append(head, static_cast<size_t>(h - head));
    mark = out.size() - kOk.size();
  } else {
    if (id) {
      out += kIdHead;
      if (id->isString()) appendString(out, id->asString());
      else appendValue(out, *id, "", 0);
      out.push_back(',');
    } else {
      out.push_back('{');
    }
    mark = out.size();
    out += kOk;
  }
  line_ = &out;
  Answer a = [&] {
    struct Reset {
      std::string*& line;
      ~Reset() { line = nullptr; }
    } reset{line_};
    return dispatch(r, members);
  }();
  if (!a.error) {
    // Writing a large result can run out of memory as well, up to the
    // closing brace and the line feed after it (room for both is made
    // here): the line is then answered like a command that ran out, after
    // its id.
    const bool written = withinMemory([&] {
      if (!a.written) {
        if (a.evaluated) appendResult(out, *a.evaluated);
        else appendValue(out, a.result, "", 0);
      }
      out.reserve(out.size() + 2);
    });
    if (!written) a = Answer(badRequest(std::string(kOutOfMemory)));
  }
  if (a.error) {
    out.resize(mark);
    appendError(out, *a.error);
  }
  out.push_back('}');
}

namespace {

// Whether answering this request can leave nothing of it behind: an
// evaluate line that names a kept ruleset reads it and writes its answer,
// while the other commands may keep parts of the request (a loaded
// ruleset, compiled forms).
bool keepsNothing(const LineMembers& m) {
  return m.command && m.command->isString() && expr::sameBytes(m.command->asString(), "evaluate") && !m.bundle &&
         !m.manifest;
}

}  // namespace

// The tree of an evaluate line naming a kept ruleset stays in the line
// arena, which the end of the line empties; any other line is read again
// outside it. A line longer than the arena is read once, outside it.
void Engine::answerLine(std::string_view line, std::string& out) {
  size_t start = out.size();
  const bool answered = withinMemory([&] {
    LineArena arena(line);
    ReadFacts facts;
    auto notJSON = [&out](const Status& s) {
      out.push_back('{');
      appendError(out, badRequest("not JSON: " + s.text()));
      out.push_back('}');
    };
    StatusOr<Value> request = readLine(line, facts, &arena);
    lineDepth_ = facts.depth;
    if (!request.ok()) return notJSON(request.status());
    if (!request->isObject()) {
      out += kNotAnObject;
      arena.drop(*request);
      return;
    }
    bool reread = false;
    {
      Object r = request->asObject();
      LineMembers members(r);  // points into the tree: used only while it is held
      if (!arena.active() || keepsNothing(members)) respond(r, members, out);
      else reread = true;
    }
    if (reread) {
      // The same bytes read outside the arena, which the end of the line
      // empties; they read as they did (only the blocks differ).
      arena.drop(*request);
      request = readLine(line, facts, nullptr);
      if (!request.ok()) return notJSON(request.status());
      Object r = request->asObject();
      respond(r, LineMembers(r), out);
    }
    arena.drop(*request);
  });
  if (!answered) {
    out.resize(start);
    out += kOutOfMemoryLine;
  }
}

std::string Engine::HandleLine(std::string_view line) {
  std::string out;
  // Most answers are about as long as their request.
  out.reserve(std::min<size_t>(line.size(), 64 * 1024) + 256);
  answerLine(line, out);
  return out;
}

}  // namespace quorvane
