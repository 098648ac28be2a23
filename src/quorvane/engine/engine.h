// The JSON Lines engine protocol: one request object per input line, one
// response object per output line, in order.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/expression/host.h"
#include "quorvane/json/value.h"
#include "quorvane/ruleset/ruleset.h"

namespace quorvane {

struct CompiledManifest;
struct LineMembers;

// Reads up to n bytes into buf: the count, 0 at the end of the input, or the
// read error.
using EngineRead = std::function<StatusOr<size_t>(char* buf, size_t n)>;
// Writes the whole text at once (one or more whole answer lines), or
// returns the write error.
using EngineWrite = std::function<Status(std::string_view text)>;

// The time now, for the age of pending answers (the steady clock; tests
// hand in their own).
using EngineClock = std::function<std::chrono::steady_clock::time_point()>;

class Engine {
 public:
  // NewEngine: the version text, the custom operators (empty: none), no
  // loaded rulesets.
  Engine(std::string version, Operators operators);

  // Runs the protocol until the input ends (Ok) or a read or write fails
  // (that error). Each non-blank line is answered with its compact response
  // and a line feed, in order. Answers are gathered while further whole
  // lines wait in the input and written together when none is left (so
  // always before a read), at 64 KiB, when the oldest is 1 ms old, and
  // before returning: a host that waits for each answer gets it at once.
  Status Serve(const EngineRead& read, const EngineWrite& write);
  Status Serve(const EngineRead& read, const EngineWrite& write, const EngineClock& now);

  // One line (a line end may be included) to the compact response without a
  // line end. Never fails: every problem becomes an error response. For
  // tests, benchmarks and the fuzz target, which put one line at a time;
  // the program's lines go through Serve.
  std::string HandleLine(std::string_view line);

  // The response object for one parsed and normalized value.
  Object handle(const Value& request);

  const std::string& version() const { return version_; }
  const Operators& operators() const { return operators_; }

 private:
  struct Answer;  // a command's result or its protocol error (protocol.h)

  // The compact response of one line appended to out (no line end).
  void answerLine(std::string_view line, std::string& out);
  // The compact response of one parsed and normalized request object, whose
  // members are those found in it, appended to out.
  void respond(const Object& request, const LineMembers& members, std::string& out);
  // The command of the request, whose members are those found in it.
  [[gnu::always_inline]] inline Answer dispatch(const Object& request, const LineMembers& members);

  // The commands (commands.cc), one per word.
  Answer versionCommand(const Object& request, const LineMembers& members);
  Answer loadCommand(const Object& request, const LineMembers& members);
  Answer compileCommand(const Object& request, const LineMembers& members);
  Answer manifestCommand(const Object& request, const LineMembers& members);
  Answer evaluateCommand(const Object& request, const LineMembers& members);
  Answer expressionCommand(const Object& request, const LineMembers& members);
  // The kept ruleset of that id, or null.
  const RuleSet* kept(std::string_view id) const;
  // The compiled manifest of a kept ruleset for the channel ("", server or
  // client), or null when no such ruleset is kept or it lacks that
  // manifest (the caller then answers the error).
  [[gnu::always_inline]] inline const CompiledManifest* keptCompiled(std::string_view id, std::string_view channel);
  // keptCompiled when the last kept ruleset named is another or lacks the
  // compiled manifest of that channel (slot).
  [[gnu::noinline]] const CompiledManifest* keptCompiledFirst(std::string_view id, std::string_view channel,
                                                              size_t slot);
  // The evaluate command against a compiled manifest.
  [[gnu::always_inline]] inline Answer evaluateWith(const CompiledManifest& manifest, const Value& request,
                                                    bool shallow);
  // The evaluate command for a source other than a kept ruleset whose
  // manifest is at hand: an inline bundle or manifest, or an error answer.
  [[gnu::noinline]] Answer evaluateOther(const LineMembers& members);
  const Operators* customOperators() const { return operators_.empty() ? nullptr : &operators_; }

  std::string version_;
  Operators operators_;
  // The nesting depth of the line being answered, as the reader counted
  // it (the largest int when the request did not come from a line).
  int lineDepth_ = std::numeric_limits<int>::max();
  // While respond dispatches: the answer line, into which a command may
  // write its result directly (Answer::Written), after the
  // `"ok":true,"result":` written there; null for handle.
  std::string* line_ = nullptr;
  std::map<std::string, RuleSet, std::less<>> loaded_;
  // The kept ruleset that the last line naming one named, and the compiled
  // forms of its manifests by channel ("", server, client) as far as lines
  // asked for them: a run of lines naming one ruleset looks it up once.
  // Every load empties it, and a copied engine starts without it.
  struct LastKept {
    LastKept() = default;
    LastKept(const LastKept&) noexcept {}
    LastKept& operator=(const LastKept&) noexcept {
      clear();
      return *this;
    }
    void clear() {
      id.clear();
      ruleset = nullptr;
      for (auto& c : compiled) c.reset();
    }
    std::string id;
    const RuleSet* ruleset = nullptr;
    std::shared_ptr<const CompiledManifest> compiled[3];
  };
  LastKept last_;
};

}  // namespace quorvane
