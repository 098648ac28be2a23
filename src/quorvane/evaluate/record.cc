// The answer of one evaluation from its records: the Result for callers of
// evaluateCompiled, and its compact JSON text for the engine, written from the
// pieces each rule keeps (compile.cc) and the values of this evaluation.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/evaluate/run.h"
#include "quorvane/evaluate/writer.h"
#include "quorvane/json/json.h"
#include "quorvane/json/sink.h"

namespace quorvane::eval {

namespace {

constexpr std::string_view kFailedCode = "RULE-EVALUATION-ERROR";
constexpr std::string_view kFailedMessage = "This rule could not be evaluated.";

// appendFindingState of each blocking flag, status and resolution, by
// stateIndex.
const std::array<std::string, 18> kFindingStates = [] {
  std::array<std::string, 18> states;
  for (size_t i = 0; i < states.size(); ++i)
    appendFindingState(states[i], i >= 9, kFindingStatus[i / 3 % 3], kFindingResolution[i % 3]);
  return states;
}();

size_t stateIndex(const FindingRecord& f) { return (f.blocking ? 9 : 0) + f.status * 3 + f.resolution; }

// The items of a list, each written by one(item), and the piece that
// follows the list: `[]` and the piece for no items, else `[`, the items
// with commas between them, and `]` with the piece.
template <class T, class F>
void putList(JsonSink& out, const std::vector<T>& items, std::string_view emptyAndNext, F&& one) {
  if (items.empty()) {
    out.put(emptyAndNext);
    return;
  }
  char sep = '[';
  for (const T& item : items) {
    out.put(sep);
    sep = ',';
    one(item);
  }
  out.put(emptyAndNext.substr(1));
}

// Room for about the bytes of the answer, so that the writer makes room
// once for the usual one. Making room clears it, so the room is kept modest
// (below 2 KiB): a longer answer grows it.
size_t answerRoom(const CompiledManifest& cm, const Record& rec) {
  const size_t records = rec.findings.size() + rec.effects.size() + rec.commands.size();
  return std::min<size_t>(cm.allowHead.size() + 64 + 160 * records, 1920);
}

// out.value(v), with the usual scalars written in line.
inline void putValue(JsonSink& out, const Value& v) {
  if (v.isNumberText()) return out.put(v.numberText());
  if (v.isString()) return out.string(v.asString());
  out.value(v);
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

void Run::write(std::string& answer) const {
  using namespace std::string_view_literals;
  JsonSink out(answer, answerRoom(cm_, rec_));
  out.put(rec_.denied ? cm_.denyHead : cm_.allowHead);
  putList(out, rec_.findings, R"([],"effects":)"sv, [&](const FindingRecord& f) {
    const Rule& r = *f.rule;
    std::string_view text(rec_.texts.data() + f.text, f.textSize);
    if (f.failed) {
      out.put(r.failedHead);
      // appendFindingEnd
      if (!text.empty()) {
        out.put(R"(,"detail":)"sv);
        out.string(text);
      }
      out.put('}');
      return;
    }
    out.put(r.findingHead);
    out.string(text);
    if (f.fields == FindingRecord::Fields::kTarget && f.status == 0 && f.resolution == 0) {
      out.put(r.openTail[f.blocking ? 1 : 0]);  // the usual finding, in one piece
      return;
    }
    switch (f.fields) {
      case FindingRecord::Fields::kNone: out.put(R"(,"fields":[])"sv); break;
      case FindingRecord::Fields::kTarget: out.put(r.fieldsJson); break;
      case FindingRecord::Fields::kPass: out.put(f.pass->fieldsJson); break;
      case FindingRecord::Fields::kElement: {
        std::string fields;
        appendFields(fields, fieldTexts(f));
        out.put(fields);
        break;
      }
    }
    out.put(kFindingStates[stateIndex(f)]);
    out.put(r.findingTail);
  });
  putList(out, rec_.effects, R"([],"commands":)"sv, [&](const EffectRecord& e) {
    if (e.assign) {
      out.put(e.assign->effectHead);
      putValue(out, e.value);
      out.put(e.rule->effectTail);
      return;
    }
    const GroupJson& g = cm_.groupJson[e.group];
    if (g.settings != 0 && static_cast<uint32_t>(groupPos_[e.group]) == g.settings) {
      out.put(g.whole);  // every setting of its one rule, in the rule's order
      return;
    }
    out.put(g.head);
    char sep = '{';
    for (const StateSetting* s : rec_.settings) {
      if (s->group != e.group) continue;
      out.put(sep);
      sep = ',';
      out.put(s->json);
    }
    out.put('}');  // a group has at least one setting
    out.put(g.tail);
  });
  putList(out, rec_.commands, "[]}"sv, [&](const CommandRecord& c) {
    const CommandSpec& spec = *c.spec;
    out.put(spec.head);
    out.string(std::string_view(rec_.texts.data() + c.key, c.keySize));
    out.put(R"(,"payload":)"sv);
    if (spec.payload.empty()) out.put("{}"sv);
    char sep = '{';
    for (size_t i = 0; i < spec.payload.size(); ++i) {
      out.put(sep);
      sep = ',';
      out.put(spec.payloadKeys[i]);
      putValue(out, rec_.values[c.payload + i]);
    }
    if (!spec.payload.empty()) out.put('}');
    out.put(spec.tail);
  });
}

}  // namespace quorvane::eval
