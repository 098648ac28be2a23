// RuleSet and bundles.
//
// Bundles and manifests arrive from files and from other programs, so the
// readers trust nothing: the value is normalized first and only the members
// that make a manifest usable are checked; everything a reader of a manifest
// takes later is read through accessors that treat a member of the wrong
// kind as absent. Normalizing shares what is already in the model's form
// (normalizeShared), so a bundle read from a line or a file is kept, not
// copied: a large one costs its tree once.

#include "quorvane/ruleset/ruleset.h"

#include <algorithm>
#include <set>

#include "quorvane/base/text.h"
#include "quorvane/json/json.h"

namespace quorvane {

RuleSet newRuleSet(Object resolved, Object manifests) {
  RuleSet rs;
  if (!manifests.members().empty()) {
    Object first = manifests.members().front().value.asObject();
    rs.id_ = std::string(first.str("id"));
    rs.version_ = std::string(first.str("version"));
    rs.checksum_ = std::string(first.str("checksum"));
  }
  rs.resolved_ = std::move(resolved);
  rs.manifests_ = std::move(manifests);
  rs.cache_ = std::make_shared<RuleSet::Cache>();
  rs.cache_->slots.resize(rs.manifests_.Len());
  return rs;
}

std::vector<std::string> RuleSet::Channels() const {
  std::vector<std::string> names = manifests_.Keys();
  std::sort(names.begin(), names.end());
  return names;
}

StatusOr<Object> RuleSet::Manifest(std::string_view channel) const {
  std::string name(channel);
  if (name.empty()) {
    if (manifests_.has("server")) {
      name = "server";
    } else if (!manifests_.members().empty()) {
      name = manifests_.members().front().key;
    }
  }
  if (name == "server" || name == "client") {
    Object m = manifests_.obj(name);
    if (m.absent()) return Status::Plain("quorvane: ruleset " + id_ + " has no " + name + " manifest");
    return m;
  }
  return Status::Plain("quorvane: " + quote(name) + " is not a channel; a channel is server or client");
}

Object RuleSet::Bundle() const {
  Object b = Object::New();
  b.Set("quorvaneBundle", Value::String(std::string_view("1.0.0")));
  b.Set("id", Value::String(id_));
  b.Set("version", Value::String(version_));
  b.Set("checksum", Value::String(checksum_));
  b.Set("manifests", manifests_.absent() ? Object::New() : manifests_);
  return b;
}

std::vector<std::string> RuleSet::MissingOperators(const std::function<bool(std::string_view)>& provides) const {
  std::set<std::string> missing;
  for (const Member& m : manifests_) {
    for (const Value& op : m.value.asObject().list("operators")) {
      if (!op.isString()) continue;
      std::string_view name = op.asString();
      if (provides && provides(name)) continue;
      missing.emplace(name);
    }
  }
  return {missing.begin(), missing.end()};
}

std::shared_ptr<const CompiledManifest>* RuleSet::compiledSlot(const Object& manifest) const {
  if (manifest.absent() || !cache_) return nullptr;
  const Members& ms = manifests_.members();
  for (size_t i = 0; i < ms.size() && i < cache_->slots.size(); ++i) {
    if (ms[i].value.isObject() && ms[i].value.asObject().sameAs(manifest)) return &cache_->slots[i];
  }
  return nullptr;
}

bool usableManifest(const Value& v) {
  if (!v.isObject()) return false;
  Object m = v.asObject();
  if (m.absent() || !m.get("rules").isList()) return false;
  for (std::string_view key : {"id", "version", "checksum"}) {
    if (!m.get(key).isString()) return false;
  }
  std::string_view channel = m.str("channel");
  return channel == "server" || channel == "client";
}

namespace {

Status problem(std::string code, std::string message) {
  return Status::Load(Problem{std::move(code), std::move(message), ""});
}

}  // namespace

StatusOr<RuleSet> FromBundle(const Value& bundle) {
  StatusOr<Value> n = normalizeShared(bundle);
  if (!n.ok()) return n.status();
  const Value& v = *n;
  Object root = v.asObject();
  std::string_view format = root.str("quorvaneBundle");
  if (!v.isObject() || format.substr(0, 2) != "1.") {
    return problem("BUNDLE_UNSUPPORTED", "not a Quorvane 1.x bundle");
  }
  Object given = root.obj("manifests");
  Object manifests = Object::New();
  for (std::string_view channel : {"server", "client"}) {
    const Value& m = given.get(channel);
    Object mo = m.asObject();
    if (!usableManifest(m) || mo.str("channel") != channel) {
      return problem("BUNDLE_INVALID", "the bundle has no usable " + std::string(channel) + " manifest");
    }
    manifests.Set(channel, m);
  }
  return newRuleSet(Object(), manifests);
}

StatusOr<RuleSet> FromManifest(const Value& manifest) {
  StatusOr<Value> n = normalizeShared(manifest);
  if (!n.ok()) return n.status();
  if (!usableManifest(*n)) return problem("MANIFEST_INVALID", "not a usable Quorvane manifest");
  Object m = n->asObject();
  Object manifests = Object::New();
  manifests.Set(m.str("channel"), *n);
  return newRuleSet(Object(), manifests);
}

}  // namespace quorvane
