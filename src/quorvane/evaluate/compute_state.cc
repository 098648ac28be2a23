// The compute and state phases. Compute writes land in the data at once, so
// later assignments, rules and phases read them; state settings never touch
// the data and are reported as one effect per (field, rule) after the phase.
// Where two writes meet with different values, resolveConflict decides.
#include <string>

#include "quorvane/evaluate/run.h"
#include "quorvane/expression/node.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quorvane::eval {

void Run::computeRule(const Rule& r) {
  if (!whenHolds(r, scope_)) return;
  for (const Assignment& a : r.assigns) {
    if (a.defaultMode) {
      Value slot;
      if (!expr::argRef(a.current.root(), scope_, 1, slot)->isNull()) continue;
    }
    // plain builds new lists and objects, so the data never refers to a
    // value held elsewhere (and cannot come to contain itself).
    Value v = plainOf(a.value, scope_);
    ComputeWrite& w = computeWrites_[a.slot];
    if (!w.rule) {
      // The data keeps within the nesting that the readers accept (the data
      // object is its first level, each segment of the pointer one more):
      // a long pointer, or copies of the data written ever deeper into it,
      // would otherwise nest it past what the walks of its values (copies,
      // comparisons, texts, the host's values) can recurse through.
      // (A number or a text adds no level: only a list or an object is walked.)
      const size_t levels = a.keys.size();
      if (levels > static_cast<size_t>(kMaxNesting) ||
          ((v.isObject() || v.isList()) && tooDeep(v, kMaxNesting - static_cast<int>(levels)))) {
        fail("writing " + a.field + " would nest the data more than " + std::to_string(kMaxNesting) + " deep");
      }
      w.rule = &r;
      w.effect = rec_.effects.size();
      setSegments(data_, a.keys, v);
      EffectRecord e;
      e.assign = &a;
      e.rule = &r;
      e.value = std::move(v);
      rec_.effects.push_back(std::move(e));
      continue;
    }
    if (equal(rec_.effects[w.effect].value, v)) continue;
    resolveConflict(*w.rule, r, a.field);
  }
}

// A rule of up to this many settings finds its own pending ones by a scan.
constexpr size_t kScannedSettings = 16;

void Run::stateRule(const Rule& r) {
  if (!whenHolds(r, scope_)) return;
  if (!pending_.empty()) clearPending();  // what the rule before left
  // This rule's own earlier setting of a key: among a few pending ones
  // found by a scan, among many by the key's number (a scan made a rule of
  // many settings quadratic).
  const bool byKey = r.settings.size() > kScannedSettings;
  if (byKey && pendingByKey_.size() < cm_.stateKeys) pendingByKey_.resize(cm_.stateKeys);
  auto pendingOf = [&](const StateSetting& s) -> const StateSetting* {
    if (byKey) return pendingByKey_[s.key];
    for (const StateSetting* p : pending_) {
      if (p->key == s.key) return p;
    }
    return nullptr;
  };
  for (const StateSetting& s : r.settings) {
    if (const StateSetting* mine = pendingOf(s)) {
      if (!equal(mine->value, s.value)) resolveConflict(r, r, s.what);
      continue;
    }
    const StateWrite& c = committed_[s.key];
    if (c.rule) {
      if (!equal(c.setting->value, s.value)) resolveConflict(*c.rule, r, s.what);
      continue;
    }
    pending_.push_back(&s);
    if (byKey) pendingByKey_[s.key] = &s;
  }
  // Only a rule that ran to the end commits its settings.
  for (const StateSetting* s : pending_) {
    committed_[s->key] = StateWrite{&r, s};
    int32_t& seen = groupPos_[s->group];
    if (seen++ == 0) {
      // The state effects follow the compute effects, one per group in the
      // order of its first setting (nothing else records effects now).
      EffectRecord e;
      e.group = s->group;
      rec_.effects.push_back(std::move(e));
    }
    rec_.settings.push_back(s);
  }
  if (byKey) clearPending();
}

// Empties the pending settings, those of a rule that failed included (a
// rule's own are left for the next rule to clear, unless it finds them by
// their keys).
void Run::clearPending() {
  if (!pendingByKey_.empty()) {
    for (const StateSetting* s : pending_) pendingByKey_[s->key] = nullptr;
  }
  pending_.clear();
}

}  // namespace quorvane::eval
