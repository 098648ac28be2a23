// The answer of one evaluation from its records: the Result for callers of
// evaluate, and its compact JSON text for the engine, written from the
// pieces each rule keeps (compile.cc) and the values of this evaluation.
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/evaluate/run.h"
#include "quorvane/evaluate/writer.h"
#include "quorvane/json/json.h"

namespace quorvane::eval {

namespace {

constexpr std::string_view kFailedCode = "RULE-EVALUATION-ERROR";
constexpr std::string_view kFailedMessage = "This rule could not be evaluated.";

// appendValue (compact) of a value, with the scalars that effects and
// payloads mostly hold written in place: the same bytes, without the
// writer's buffer.
void appendCompact(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Kind::Number: out += v.numberText(); return;
    case Kind::String: appendString(out, v.asString()); return;
    default: appendValue(out, v, "", 0);
  }
}

}  // namespace

std::vector<std::string> Run::fieldTexts(const FindingRecord& f) const {
  switch (f.fields) {
    case FindingRecord::Fields::kNone: return {};
    case FindingRecord::Fields::kTarget: return f.rule->targetFields;
    case FindingRecord::Fields::kPass: return {f.pass->pointer};
    case FindingRecord::Fields::kElement: break;
  }
  // "<forEach>/<index><target field>": /lines with /qty gives /lines/0/qty.
  const Rule& r = *f.rule;
  std::string prefix = r.forEach + "/" + std::to_string(f.element);
  std::vector<std::string> fields;
  fields.reserve(r.targetFields.size());
  for (const std::string& field : r.targetFields) fields.push_back(prefix + field);
  return fields;
}

Result Run::take() const {
  Result result;
  result.ruleset = cm_.id;
  result.version = cm_.version;
  result.checksum = cm_.checksum;
  result.decision = rec_.denied ? "deny" : "allow";
  result.findings.reserve(rec_.findings.size());
  for (const FindingRecord& fr : rec_.findings) {
    const Rule& r = *fr.rule;
    std::string_view text(rec_.texts.data() + fr.text, fr.textSize);
    Finding f;
    f.rule = r.id;
    f.blocking = fr.blocking;
    f.status = kFindingStatus[fr.status];
    f.resolution = kFindingResolution[fr.resolution];
    f.source = r.origin;
    if (fr.failed) {
      f.code = kFailedCode;
      f.severity = "error";
      f.message = kFailedMessage;
      f.detail = text;
    } else {
      f.code = r.code;
      f.severity = r.severityText;
      f.message = text;
      f.fields = fieldTexts(fr);
      f.location = r.location;
      f.acceptableBy = r.acceptableBy;
    }
    result.findings.push_back(std::move(f));
  }
  result.effects.reserve(rec_.effects.size());
  for (const EffectRecord& er : rec_.effects) {
    Effect e;
    if (er.assign) {
      e.type = "value";
      e.field = er.assign->field;
      e.value = er.value;
      e.rule = er.rule->id;
    } else {
      e.type = "state";
      e.field = cm_.groups[er.group].first;
      e.set = Object::New();
      for (const StateSetting* s : rec_.settings) {
        if (s->group == er.group) e.set.Set(s->property, s->value);
      }
      e.rule = cm_.groups[er.group].second;
    }
    result.effects.push_back(std::move(e));
  }
  result.commands.reserve(rec_.commands.size());
  for (const CommandRecord& cr : rec_.commands) {
    const CommandSpec& spec = *cr.spec;
    Command c;
    c.idempotencyKey = std::string_view(rec_.texts.data() + cr.key, cr.keySize);
    std::vector<Member> payload;
    payload.reserve(spec.payload.size());
    for (size_t i = 0; i < spec.payload.size(); ++i)
      payload.push_back({spec.payload[i].first, rec_.values[cr.payload + i]});
    c.payload = Object::FromMembers(std::move(payload));
    c.name = spec.name;
    c.type = spec.type;
    c.rule = cr.rule->id;
    c.ref = spec.ref;
    c.hasRef = spec.hasRef;
    result.commands.push_back(std::move(c));
  }
  return result;
}

// The literal parts are string_views: their lengths are known when compiled,
// so no append has to measure them.
void Run::write(std::string& out) const {
  using namespace std::string_view_literals;
  out += cm_.resultHead;
  out += rec_.denied ? R"("deny","findings":)"sv : R"("allow","findings":)"sv;
  appendList(out, rec_.findings, [&](std::string&, const FindingRecord& f) {
    const Rule& r = *f.rule;
    std::string_view text(rec_.texts.data() + f.text, f.textSize);
    if (f.failed) {
      out += r.failedHead;
      appendFindingEnd(out, text);
      return;
    }
    out += r.findingHead;
    appendString(out, text);
    switch (f.fields) {
      case FindingRecord::Fields::kNone: appendFields(out, {}); break;
      case FindingRecord::Fields::kTarget: out += r.fieldsJson; break;
      case FindingRecord::Fields::kPass: out += f.pass->fieldsJson; break;
      case FindingRecord::Fields::kElement: appendFields(out, fieldTexts(f)); break;
    }
    // appendFindingState of texts that need no escaping.
    out += f.blocking ? R"(,"blocking":true,"status":")"sv : R"(,"blocking":false,"status":")"sv;
    out += kFindingStatus[f.status];
    out += R"(","resolution":")"sv;
    out += kFindingResolution[f.resolution];
    out.push_back('"');
    out += r.findingTail;
  });
  out += R"(,"effects":)"sv;
  appendList(out, rec_.effects, [&](std::string&, const EffectRecord& e) {
    if (e.assign) {
      out += e.assign->effectHead;
      appendCompact(out, e.value);
      out += e.rule->effectTail;
      return;
    }
    const GroupJson& g = cm_.groupJson[e.group];
    out += g.head;
    char sep = '{';
    for (const StateSetting* s : rec_.settings) {
      if (s->group != e.group) continue;
      out.push_back(sep);
      sep = ',';
      out += s->json;
    }
    out.push_back('}');  // a group has at least one setting
    out += g.tail;
  });
  out += R"(,"commands":)"sv;
  appendList(out, rec_.commands, [&](std::string&, const CommandRecord& c) {
    const CommandSpec& spec = *c.spec;
    out += spec.head;
    appendString(out, std::string_view(rec_.texts.data() + c.key, c.keySize));
    out += R"(,"payload":)"sv;
    if (spec.payload.empty()) out += "{}"sv;
    char sep = '{';
    for (size_t i = 0; i < spec.payload.size(); ++i) {
      out.push_back(sep);
      sep = ',';
      out += spec.payloadKeys[i];
      appendCompact(out, rec_.values[c.payload + i]);
    }
    if (!spec.payload.empty()) out.push_back('}');
    out += spec.tail;
  });
  out.push_back('}');
}

}  // namespace quorvane::eval
