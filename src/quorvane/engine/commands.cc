// The six commands of the engine protocol. Each checks its members in a
// fixed order and reports the first failure as a protocol error; only a
// successful `load` changes the Engine.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/engine/protocol.h"
#include "quorvane/evaluate/evaluate.h"
#include "quorvane/expression/expression.h"
#include "quorvane/expression/node.h"
#include "quorvane/ruleset/manifest.h"

namespace quorvane {

namespace {

// The engine implementation's identifier ("quorvane-" and its tag).
constexpr std::string_view kEngineIdentifier = "quorvane-cpp";
constexpr std::string_view kLanguageVersion = "1.0.0";
constexpr std::string_view kBundleVersion = "1.0.0";
// How deep the members of an expression's environment may nest.
constexpr int kMaxEnvNesting = 64;

Value texts(const std::vector<std::string>& items) {
  List l = List::New();
  l.reserve(items.size());
  for (const std::string& s : items) l.push_back(Value::String(std::string_view(s)));
  return Value(l);
}

ProtocolError missingOrWrongType(std::string_view name) {
  return badRequest("'" + std::string(name) + "' is missing or has the wrong type");
}

// An optional object member: absent or null is not given (an absent Object),
// any other value must be an object.
std::optional<ProtocolError> optional(const Object& request, std::string_view name, Object& out) {
  const Value* v = request.find(name);
  if (!v || v->isNull()) return std::nullopt;
  if (!v->isObject()) return badRequest("'" + std::string(name) + "' must be an object");
  out = v->asObject().orEmpty();
  return std::nullopt;
}

// Where a manifest or evaluate request finds its ruleset.
struct Source {
  const Value* bundle = nullptr;    // an inline bundle, or
  const Value* manifest = nullptr;  // an inline manifest, or
  std::string_view ruleset;         // the id of a kept ruleset
  std::string_view channel;         // "" for the default channel
};

// The members of a source and the channel, checked in that order. The first
// of bundle, manifest and ruleset that is present counts, even when null.
[[gnu::always_inline]] inline std::optional<ProtocolError> source(const LineMembers& request, Source& out) {
  if (const Value* b = request.bundle) {
    if (!b->isObject()) return missingOrWrongType("bundle");
    out.bundle = b;
  } else if (const Value* m = request.manifest) {
    if (!m->isObject()) return missingOrWrongType("manifest");
    out.manifest = m;
  } else {
    const Value* id = request.ruleset;
    if (!id || !id->isString()) return missingOrWrongType("ruleset");
    out.ruleset = id->asString();
  }
  const Value* channel = request.channel;
  if (channel && !channel->isNull()) {
    std::string_view c = channel->isString() ? channel->asString() : std::string_view();
    if (c != "server" && c != "client") return badRequest("'channel' must be server or client");
    out.channel = c;
  }
  return std::nullopt;
}

// An inline bundle or manifest read for one request.
StatusOr<RuleSet> readInline(const Source& src) {
  return src.bundle ? FromBundle(*src.bundle) : FromManifest(*src.manifest);
}

// The manifest of the channel, or CHANNEL_UNAVAILABLE.
std::optional<ProtocolError> manifestOf(const RuleSet& ruleset, std::string_view channel, Object& out) {
  if (channel.empty()) {
    StatusOr<Object> m = ruleset.Manifest("");
    if (m.ok()) {
      out = *m;
      return std::nullopt;
    }
    channel = "server";  // a RuleSet always holds a manifest; kept for safety
  } else {
    out = ruleset.Manifests().obj(channel);
    if (!out.absent()) return std::nullopt;
  }
  return ProtocolError{kChannelUnavailable,
                       "ruleset " + ruleset.ID() + " was loaded without a " + std::string(channel) + " manifest",
                       {},
                       false};
}

}  // namespace

Engine::Answer Engine::versionCommand(const Object&, const LineMembers&) {
  std::vector<Member> ms;
  ms.reserve(6);
  ms.push_back({"engine", Value::String(kEngineIdentifier)});
  ms.push_back({"engineVersion", Value::String(std::string_view(version_))});
  ms.push_back({"quorvane", Value::String(kLanguageVersion)});
  ms.push_back({"bundle", Value::String(kBundleVersion)});
  ms.push_back({"levels", Value(List::New({Value::String("evaluator"), Value::String("compiler")}))});
  // The map keeps its names in byte order; a name without a function is not
  // an operator the engine has.
  std::vector<std::string> names;
  for (const auto& [name, fn] : operators_)
    if (fn) names.push_back(name);
  ms.push_back({"operators", texts(names)});
  return Object::FromMembers(std::move(ms));
}

Engine::Answer Engine::loadCommand(const Object&, const LineMembers& members) {
  bool fromManifest = members.manifest && !members.bundle;
  std::string_view name = fromManifest ? "manifest" : "bundle";
  const Value* v = fromManifest ? members.manifest : members.bundle;
  if (!v || !v->isObject()) return missingOrWrongType(name);
  StatusOr<RuleSet> rs = fromManifest ? FromManifest(*v) : FromBundle(*v);
  if (!rs.ok()) return loadFailed(rs.status());

  std::vector<Member> ms;
  ms.reserve(5);
  ms.push_back({"ruleset", Value::String(std::string_view(rs->ID()))});
  ms.push_back({"version", Value::String(std::string_view(rs->Version()))});
  ms.push_back({"checksum", Value::String(std::string_view(rs->Checksum()))});
  ms.push_back({"channels", texts(rs->Channels())});
  ms.push_back({"missingOperators", texts(rs->MissingOperators(&operators_))});
  Object record = Object::FromMembers(std::move(ms));
  std::string id = rs->ID();
  last_.clear();
  loaded_.insert_or_assign(std::move(id), std::move(rs).value());
  return record;
}

Engine::Answer Engine::compileCommand(const Object& request, const LineMembers&) {
  const Value* document = request.find("document");
  if (!document || !document->isObject()) return missingOrWrongType("document");
  Object registry, schemaDocuments;
  if (auto e = optional(request, "registry", registry)) return *std::move(e);
  if (auto e = optional(request, "schemaDocuments", schemaDocuments)) return *std::move(e);

  Loading loading;
  for (const Member& m : registry) loading.parents.insert_or_assign(m.key, m.value);
  Object metadata = document->asObject().obj("metadata");
  const Value& id = metadata.get("id");
  if (id.isString() && !registry.has(id.asString())) loading.parents.emplace(std::string(id.asString()), *document);
  if (!schemaDocuments.absent()) {
    // A file the request does not supply gives null: nothing was found.
    loading.schemas = [schemaDocuments](std::string_view file) -> StatusOr<Value> { return schemaDocuments.get(file); };
  }
  StatusOr<RuleSet> rs = Load(*document, loading);
  if (!rs.ok()) return loadFailed(rs.status());
  return rs->Bundle();
}

Engine::Answer Engine::manifestCommand(const Object&, const LineMembers& members) {
  Source src;
  if (auto e = source(members, src)) return *std::move(e);
  Object manifest;
  if (src.bundle || src.manifest) {
    StatusOr<RuleSet> rs = readInline(src);
    if (!rs.ok()) return loadFailed(rs.status());
    if (auto e = manifestOf(*rs, src.channel, manifest)) return *std::move(e);
    return manifest;
  }
  const RuleSet* rs = kept(src.ruleset);
  if (!rs)
    return ProtocolError{kUnknownRuleset, "ruleset " + std::string(src.ruleset) + " has not been loaded", {}, false};
  if (auto e = manifestOf(*rs, src.channel, manifest)) return *std::move(e);
  return manifest;
}

const CompiledManifest* Engine::keptCompiled(std::string_view id, std::string_view channel) {
  // The channel is "", "server" or "client" (source checked it).
  const size_t slot = channel.empty() ? 0 : channel[0] == 's' ? 1 : 2;
  if (last_.ruleset && last_.compiled[slot] && expr::sameBytes(last_.id, id)) return last_.compiled[slot].get();
  return keptCompiledFirst(id, channel, slot);
}

const CompiledManifest* Engine::keptCompiledFirst(std::string_view id, std::string_view channel, size_t slot) {
  if (!last_.ruleset || last_.id != id) {
    const RuleSet* rs = kept(id);
    if (!rs) return nullptr;
    last_.clear();
    last_.id = id;
    last_.ruleset = rs;
  }
  Object manifest;
  if (manifestOf(*last_.ruleset, channel, manifest)) return nullptr;
  last_.compiled[slot] = keptCompiledManifest(*last_.ruleset, manifest);
  return last_.compiled[slot].get();
}

namespace {

// The request member of an evaluate line (null when absent).
const Value& requestOf(const LineMembers& members) {
  static const Value kAbsent;
  return members.request ? *members.request : kAbsent;
}

}  // namespace

Engine::Answer Engine::evaluateWith(const CompiledManifest& manifest, const Value& request, bool shallow) {
  // The request value is this line's own: compute rules may write into its
  // data, which nobody else sees.
  auto failed = [](const Status& s) {
    std::string_view problem = requestErrorMessage(s);
    if (!problem.empty()) return badRequest("'request': " + std::string(problem));
    return badRequest(s.text());
  };
  if (line_) {
    // Written straight into the answer line; on an error the frame drops
    // what was written here.
    Status s = evaluateJSON(manifest, request, customOperators(), shallow, *line_);
    if (!s.ok()) return failed(s);
    return Answer::Written{};
  }
  StatusOr<Result> result = evaluateCompiled(manifest, request, customOperators(), shallow);
  if (!result.ok()) return failed(result.status());
  return std::move(result).value();
}

// The request sits two levels below the line, and the line as a whole nests
// no deeper than the reader counted: at this depth no member of the request
// can exceed its limit, and the nesting walks are skipped (shallow).
//
// The request's shape is checked before any ruleset is read or looked up.
// For a kept ruleset whose manifest is at hand, the evaluator's own first
// check (the same requestProblem, as a RequestError) stands in for it, so the
// request is not walked twice; every branch that fails for another reason
// checks the request first (evaluateOther).
Engine::Answer Engine::evaluateCommand(const Object&, const LineMembers& members) {
  Source src;
  if (auto e = source(members, src)) return *std::move(e);
  if (!src.bundle && !src.manifest) {
    if (const CompiledManifest* compiled = keptCompiled(src.ruleset, src.channel))
      return evaluateWith(*compiled, requestOf(members), lineDepth_ <= kMaxRequestNesting + 2);
  }
  return evaluateOther(members);
}

Engine::Answer Engine::evaluateOther(const LineMembers& members) {
  Source src;
  if (auto e = source(members, src)) return *std::move(e);
  const Value& req = requestOf(members);
  const bool shallow = lineDepth_ <= kMaxRequestNesting + 2;
  auto requestCheck = [&req, shallow]() -> std::optional<ProtocolError> {
    std::string problem = requestProblem(req, shallow);
    if (problem.empty()) return std::nullopt;
    return badRequest("'request': " + problem);
  };

  std::optional<RuleSet> inlined;
  const RuleSet* rs = nullptr;
  if (src.bundle || src.manifest) {
    if (auto e = requestCheck()) return *std::move(e);
    StatusOr<RuleSet> read = readInline(src);
    if (!read.ok()) return loadFailed(read.status());
    rs = &inlined.emplace(std::move(read).value());
  } else {
    rs = kept(src.ruleset);
    if (!rs) {
      if (auto e = requestCheck()) return *std::move(e);
      return ProtocolError{kUnknownRuleset, "ruleset " + std::string(src.ruleset) + " has not been loaded", {}, false};
    }
  }
  Object manifest;
  if (auto e = manifestOf(*rs, src.channel, manifest)) {
    if (auto r = requestCheck()) return *std::move(r);
    return *std::move(e);
  }
  std::shared_ptr<const CompiledManifest> compiled = keptCompiledManifest(*rs, manifest);
  return evaluateWith(*compiled, req, shallow);
}

Engine::Answer Engine::expressionCommand(const Object& request, const LineMembers&) {
  const Value* expr = request.find("expr");
  if (!expr) return badRequest("'expr' is missing");
  Object env, functions;
  if (auto e = optional(request, "env", env)) return *std::move(e);
  if (auto e = optional(request, "functions", functions)) return *std::move(e);
  for (const Member& m : env) {
    if (tooDeep(m.value, kMaxEnvNesting)) {
      return badRequest("'env." + m.key + "' is nested more than " + std::to_string(kMaxEnvNesting) + " deep");
    }
  }
  ExpressionResult r = evaluateExpression(*expr, env, functions, customOperators());
  if (!r.ok()) {
    if (r.evalError) return ProtocolError{kEvaluationError, r.error.text(), {}, false};
    return badRequest(r.error.text());
  }
  return r.value;
}

}  // namespace quorvane
