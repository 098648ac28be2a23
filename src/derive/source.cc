// The text form walks bytes that the reader's validating mode accepted
// (quorvane::ValidateJSON), so its steps (quorvane/json/steps.h) test nothing: a string ends at the first quote no
// backslash escapes, a list or an object at the bracket that closes the one it opened, a scalar at the first byte that
// cannot belong to it. Values are read by the program's one JSON reader from their own bytes, so each is exactly the
// part of the tree the whole text would have given.
#include "derive/source.h"

#include <memory>
#include <vector>

#include "derive/repr.h"
#include "quorvane/json/json.h"
#include "quorvane/json/steps.h"

namespace quor::derive {

using quorvane::Status;
using quorvane::Value;

// ---- TreeSource ----

Status TreeSource::check() {
  if (!checked_) checked_ = checkDoubleSafe(refs_[0]);
  return *checked_;
}

Source::Ref TreeSource::child(Ref at, const std::string& key, const Value& v) {
  auto [it, added] = children_[at].try_emplace(key, refs_.size());
  if (added) refs_.push_back(v);
  return it->second;
}

std::optional<Source::Ref> TreeSource::member(Ref at, std::string_view key) {
  if (!refs_[at].isObject()) return std::nullopt;
  const Value* found = refs_[at].asObject().find(key);
  if (!found) return std::nullopt;
  Value hold = *found;  // refs_ may move when it grows
  return child(at, std::string(key), hold);
}

std::vector<Source::Member> TreeSource::members(Ref at) {
  std::vector<Member> out;
  quorvane::Object o = refs_[at].asObject();
  for (const quorvane::Member& m : o) {
    Value hold = m.value;
    out.push_back(Member{m.key, child(at, m.key, hold)});
  }
  return out;
}

// ---- JSON text ----

namespace {

// Lists and objects of at least this many bytes have their end noted.
constexpr size_t kLargeSpan = size_t{64} << 10;

}  // namespace

std::unique_ptr<JsonTextSource> JsonTextSource::Read(std::string& text) {
  Spans spans;
  if (!quorvane::ValidateJSON(text, &spans, kLargeSpan)) return nullptr;
  return std::unique_ptr<JsonTextSource>(new JsonTextSource(std::move(text), std::move(spans)));
}

JsonTextSource::JsonTextSource(std::string text, Spans spans) : text_(std::move(text)), spans_(std::move(spans)) {
  root_ = static_cast<Ref>(quorvane::jsonSpaceEnd(text_.data(), text_.data() + text_.size()) - text_.data());
}

const char* JsonTextSource::end(Ref at) const {
  return quorvane::jsonValueEnd(text_.data() + at, text_.data() + text_.size(), text_.data(), spans_);
}

const JsonTextSource::Index& JsonTextSource::index(Ref at) {
  auto [it, fresh] = indexes_.try_emplace(at);
  Index& ix = it->second;
  if (!fresh) return ix;
  const char* const base = text_.data();
  for (quorvane::JsonMembers m(base + at, base + text_.size(), base, spans_); m.next();) {
    std::string key = quorvane::jsonStringText(m.key());
    const Ref value = static_cast<Ref>(m.value().data() - base);
    auto [pos, added] = ix.byKey.try_emplace(key, ix.members.size());
    if (added) ix.members.push_back(Member{std::move(key), value});
    else ix.members[pos->second].value = value;
  }
  return ix;
}

std::optional<Source::Ref> JsonTextSource::member(Ref at, std::string_view key) {
  if (!isObject(at)) return std::nullopt;
  const Index& ix = index(at);
  auto it = ix.byKey.find(key);
  if (it == ix.byKey.end()) return std::nullopt;
  return ix.members[it->second].value;
}

std::vector<Source::Member> JsonTextSource::members(Ref at) {
  if (!isObject(at)) return {};
  return index(at).members;
}

Value JsonTextSource::value(Ref at) {
  const char* const first = text_.data() + at;
  const char* const last = end(at);
  return *quorvane::ParseJSON(std::string_view(first, static_cast<size_t>(last - first)));
}

}  // namespace quor::derive
