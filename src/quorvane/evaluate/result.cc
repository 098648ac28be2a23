// The JSON forms of the result records. Objects are built member by member
// with FromMembers: the keys are fixed and distinct, so no lookup is needed.
#include "quorvane/evaluate/result.h"
#include "quorvane/evaluate/writer.h"

#include <utility>

#include "quorvane/json/json.h"

namespace quorvane {

namespace {

// Turns the result records into JSON by two routes. The jsonValue methods build objects, which the
// MarshalJSON methods turn into text, while the append functions write text straight to the end of
// a string. Both routes spell out the key order and the omissions separately, so a key changed in
// one must change in the other. The functions in eval write fragments: a head stops right after a
// key's colon, the caller adds the value, and later fragments begin with a comma and finally close
// the object. They yield valid JSON only when called in that order.
Value text(const std::string& s) { return Value::String(std::string_view(s)); }

Value texts(const std::vector<std::string>& items) {
  List l = List::New();
  l.reserve(items.size());
  for (const std::string& s : items) l.push_back(text(s));
  return Value(l);
}

// Shared by the four MarshalJSON methods, so a failure to marshal reaches their callers as a
// status.
StatusOr<std::string> compact(const Object& o) { return MarshalIndent(Value(o), ""); }

}  // namespace

Object Place::jsonValue() const {
  std::vector<Member> ms;
  if (!page.empty()) ms.push_back({"page", text(page)});
  if (!screen.empty()) ms.push_back({"screen", text(screen)});
  if (!section.empty()) ms.push_back({"section", text(section)});
  if (!component.empty()) ms.push_back({"component", text(component)});
  return Object::FromMembers(std::move(ms));
}

Object Finding::jsonValue() const {
  std::vector<Member> ms;
  // Nine members are written every time and three only on a condition, so twelve is the most this
  // vector holds.
  ms.reserve(12);
  ms.push_back({"rule", text(rule)});
  ms.push_back({"code", text(code)});
  ms.push_back({"severity", text(severity)});
  ms.push_back({"message", text(message)});
  ms.push_back({"fields", texts(fields)});
  ms.push_back({"blocking", Value::Bool(blocking)});
  ms.push_back({"status", text(status)});
  ms.push_back({"resolution", text(resolution)});
  ms.push_back({"source", text(source)});
  // The test is whether a location is set, not whether it has text: a set one with four empty
  // texts is written as {}.
  if (location) ms.push_back({"location", Value(location->jsonValue())});
  if (!acceptableBy.empty()) ms.push_back({"acceptableBy", texts(acceptableBy)});
  if (!detail.empty()) ms.push_back({"detail", text(detail)});
  return Object::FromMembers(std::move(ms));
}

Object Effect::jsonValue() const {
  std::vector<Member> ms;
  ms.reserve(4);
  ms.push_back({"type", text(type)});
  ms.push_back({"field", text(field)});
  if (type == "state") {
    // An absent set keeps its key and is written as null, which appendEffect does too.
    ms.push_back({"set", set.absent() ? Value() : Value(set)});
  } else {
    ms.push_back({"value", value});
  }
  ms.push_back({"rule", text(rule)});
  return Object::FromMembers(std::move(ms));
}

Object Command::jsonValue() const {
  std::vector<Member> ms;
  ms.reserve(6);
  ms.push_back({"name", text(name)});
  ms.push_back({"type", text(type)});
  ms.push_back({"rule", text(rule)});
  ms.push_back({"idempotencyKey", text(idempotencyKey)});
  ms.push_back({"payload", payload.absent() ? Value() : Value(payload)});
  // hasRef keeps an empty text: hasRef with ref "" gives "ref":"", while an empty ref without the
  // flag drops the key. appendCommandTail makes the same test.
  if (hasRef || !ref.empty()) ms.push_back({"ref", text(ref)});
  return Object::FromMembers(std::move(ms));
}

Object Result::jsonValue() const {
  List fs = List::New(), es = List::New(), cs = List::New();
  fs.reserve(findings.size());
  for (const Finding& f : findings) fs.push_back(Value(f.jsonValue()));
  es.reserve(effects.size());
  for (const Effect& e : effects) es.push_back(Value(e.jsonValue()));
  cs.reserve(commands.size());
  for (const Command& c : commands) cs.push_back(Value(c.jsonValue()));
  std::vector<Member> ms;
  ms.reserve(7);
  ms.push_back({"ruleset", text(ruleset)});
  ms.push_back({"version", text(version)});
  ms.push_back({"checksum", text(checksum)});
  ms.push_back({"decision", text(decision)});
  ms.push_back({"findings", Value(fs)});
  ms.push_back({"effects", Value(es)});
  ms.push_back({"commands", Value(cs)});
  return Object::FromMembers(std::move(ms));
}

namespace {

// The writers below give the bytes that the value writer gives for the
// objects of jsonValue above: same keys, same order, same omissions.
using eval::appendList;

void appendTexts(std::string& out, const std::vector<std::string>& items) {
  appendList(out, items, [](std::string& o, const std::string& text) { appendString(o, text); });
}

// ,"key": then the text.
void appendMember(std::string& out, std::string_view keyPiece, std::string_view text) {
  // The key piece is copied as it stands, with its comma or brace, quotes and colon, so it must
  // already be valid JSON. Only the text goes through appendString.
  out += keyPiece;
  appendString(out, text);
}

void appendPlace(std::string& out, const Place& p) {
  // The separator doubles as a record of whether a member was written: it is the opening brace
  // until the first one and a comma afterwards. With page "orders" and component "total" the
  // result is {"page":"orders","component":"total"}.
  char sep = '{';
  auto member = [&](std::string_view key, const std::string& text) {
    if (text.empty()) return;
    out.push_back(sep);
    sep = ',';
    out += key;
    appendString(out, text);
  };
  member(R"("page":)", p.page);
  member(R"("screen":)", p.screen);
  member(R"("section":)", p.section);
  member(R"("component":)", p.component);
  // With no member written the separator is still the brace, so the object is opened here and the
  // text is {}.
  if (sep == '{') out.push_back('{');
  out.push_back('}');
}

}  // namespace

namespace eval {

// Stops after the message key, so a JSON string has to follow at once. Rule "r1", code "C" and
// severity "error" give {"rule":"r1","code":"C","severity":"error","message": and nothing more.
void appendFindingHead(std::string& out, std::string_view rule, std::string_view code, std::string_view severity) {
  appendMember(out, R"({"rule":)", rule);
  appendMember(out, R"(,"code":)", code);
  appendMember(out, R"(,"severity":)", severity);
  out += R"(,"message":)";
}

void appendFields(std::string& out, const std::vector<std::string>& fields) {
  out += R"(,"fields":)";
  appendTexts(out, fields);
}

// record.cc calls this for the 18 combinations of its kFindingStates table, so a change here also
// reaches the text that Run::write puts out.
void appendFindingState(std::string& out, bool blocking, std::string_view status, std::string_view resolution) {
  out += blocking ? R"(,"blocking":true)" : R"(,"blocking":false)";
  appendMember(out, R"(,"status":)", status);
  appendMember(out, R"(,"resolution":)", resolution);
}

// Leaves the finding open, because appendFindingEnd may still add a detail before the closing
// brace.
void appendFindingSource(std::string& out, std::string_view source, const std::optional<Place>& location,
                         const std::vector<std::string>& acceptableBy) {
  appendMember(out, R"(,"source":)", source);
  if (location) {
    out += R"(,"location":)";
    appendPlace(out, *location);
  }
  if (!acceptableBy.empty()) {
    out += R"(,"acceptableBy":)";
    appendTexts(out, acceptableBy);
  }
}

// Run::write writes these same bytes itself for a failed finding, so the two have to change
// together.
void appendFindingEnd(std::string& out, std::string_view detail) {
  if (!detail.empty()) appendMember(out, R"(,"detail":)", detail);
  out.push_back('}');
}

void appendEffectHead(std::string& out, std::string_view type, std::string_view field) {
  appendMember(out, R"({"type":)", type);
  appendMember(out, R"(,"field":)", field);
  // The key chosen here fixes what the caller must write next: the properties for a state effect,
  // the written value for any other type.
  out += type == "state" ? R"(,"set":)" : R"(,"value":)";
}

void appendEffectTail(std::string& out, std::string_view rule) {
  appendMember(out, R"(,"rule":)", rule);
  out.push_back('}');
}

void appendResultHead(std::string& out, std::string_view ruleset, std::string_view version, std::string_view checksum) {
  appendMember(out, R"({"ruleset":)", ruleset);
  appendMember(out, R"(,"version":)", version);
  appendMember(out, R"(,"checksum":)", checksum);
  out += R"(,"decision":)";
}

void appendCommandHead(std::string& out, std::string_view name, std::string_view type, std::string_view rule) {
  appendMember(out, R"({"name":)", name);
  appendMember(out, R"(,"type":)", type);
  appendMember(out, R"(,"rule":)", rule);
  out += R"(,"idempotencyKey":)";
}

void appendCommandTail(std::string& out, bool hasRef, std::string_view ref) {
  if (hasRef || !ref.empty()) appendMember(out, R"(,"ref":)", ref);
  out.push_back('}');
}

}  // namespace eval

namespace {

void appendFinding(std::string& out, const Finding& f) {
  eval::appendFindingHead(out, f.rule, f.code, f.severity);
  appendString(out, f.message);
  eval::appendFields(out, f.fields);
  eval::appendFindingState(out, f.blocking, f.status, f.resolution);
  eval::appendFindingSource(out, f.source, f.location, f.acceptableBy);
  eval::appendFindingEnd(out, f.detail);
}

void appendEffect(std::string& out, const Effect& e) {
  eval::appendEffectHead(out, e.type, e.field);
  // Has to agree with the test in appendEffectHead, or a value would land under the set key or the
  // other way round.
  if (e.type == "state") {
    if (e.set.absent()) out += "null";
    else appendValue(out, Value(e.set), "", 0);
  } else {
    appendValue(out, e.value, "", 0);
  }
  eval::appendEffectTail(out, e.rule);
}

}  // namespace

void appendCommand(std::string& out, const Command& c) {
  eval::appendCommandHead(out, c.name, c.type, c.rule);
  appendString(out, c.idempotencyKey);
  out += R"(,"payload":)";
  if (c.payload.absent()) out += "null";
  else appendValue(out, Value(c.payload), "", 0);
  eval::appendCommandTail(out, c.hasRef, c.ref);
}

// Appends after whatever out already holds. The head ends at the decision key, so the decision
// must be the next thing written, and the three lists follow in the order of Result::jsonValue.
void appendResult(std::string& out, const Result& r) {
  eval::appendResultHead(out, r.ruleset, r.version, r.checksum);
  appendString(out, r.decision);
  out += R"(,"findings":)";
  appendList(out, r.findings, appendFinding);
  out += R"(,"effects":)";
  appendList(out, r.effects, appendEffect);
  out += R"(,"commands":)";
  appendList(out, r.commands, appendCommand);
  out.push_back('}');
}

// These four take the object route, which gives canonical numbers. appendResult leaves numbers as
// they are held, so its text for the same result can differ in how a number is spelled.
StatusOr<std::string> Finding::MarshalJSON() const { return compact(jsonValue()); }
StatusOr<std::string> Effect::MarshalJSON() const { return compact(jsonValue()); }
StatusOr<std::string> Command::MarshalJSON() const { return compact(jsonValue()); }
StatusOr<std::string> Result::MarshalJSON() const { return compact(jsonValue()); }

}  // namespace quorvane
