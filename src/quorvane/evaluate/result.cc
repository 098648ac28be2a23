// The JSON forms of the result records. Objects are built member by member
// with FromMembers: the keys are fixed and distinct, so no lookup is needed.
#include "quorvane/evaluate/result.h"

#include <utility>

#include "quorvane/json/json.h"

namespace quorvane {

namespace {

Value text(const std::string& s) { return Value::String(std::string_view(s)); }

Value texts(const std::vector<std::string>& items) {
  List l = List::New();
  l.reserve(items.size());
  for (const std::string& s : items) l.push_back(text(s));
  return Value(l);
}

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

StatusOr<std::string> Finding::MarshalJSON() const { return compact(jsonValue()); }
StatusOr<std::string> Effect::MarshalJSON() const { return compact(jsonValue()); }
StatusOr<std::string> Command::MarshalJSON() const { return compact(jsonValue()); }
StatusOr<std::string> Result::MarshalJSON() const { return compact(jsonValue()); }

}  // namespace quorvane
