// A compiled ruleset as the rest of the system holds it: its identity and
// its manifests by channel, made by Load from a document, by FromBundle from
// a compiled bundle or by FromManifest from one manifest, and written back as
// a bundle.
//
// A RuleSet is never changed after it is made. The manifests it gives out
// are the objects it holds, not copies (a RuleSet made by Load also shares
// their rule objects and other members with its resolved ruleset, and all of
// these may share the lists and objects of the documents it was made from):
// receivers only read them, and the makers' callers leave those documents
// unchanged. Copies of a RuleSet share everything, including the slots
// in which the evaluator keeps its precompiled form of each manifest.
// RuleSets are used from one thread.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quorvane {

// The evaluator's precompiled form of one manifest; defined by the evaluator.
struct CompiledManifest;

class RuleSet {
 public:
  const std::string& ID() const { return id_; }
  const std::string& Version() const { return version_; }
  // The resolved ruleset's checksum; for a RuleSet read from a bundle or a
  // manifest, whatever text its first manifest holds, unchecked.
  const std::string& Checksum() const { return checksum_; }

  // The resolved ruleset when made by Load; absent otherwise. For tests,
  // which check the resolution through it; the program reads the manifests.
  const Object& Resolved() const { return resolved_; }
  // Channel name -> manifest, "server" before "client" (one of them only
  // when read from a single manifest).
  const Object& Manifests() const { return manifests_; }
  // The names of the manifests, sorted by bytes.
  std::vector<std::string> Channels() const;

  // The manifest of a channel; "" asks for the default ("server" when held,
  // else the first manifest). Errors: "quorvane: ruleset %s has no %s
  // manifest", "quorvane: %q is not a channel; a channel is server or client".
  StatusOr<Object> Manifest(std::string_view channel) const;

  // A new bundle object: quorvaneBundle "1.0.0", id, version, checksum, then
  // this RuleSet's own manifests object (shared, whatever channels it holds).
  Object Bundle() const;

  // The custom operators that the manifests list (their `operators` lists, in
  // manifest order) and the host does not provide, sorted by bytes, each
  // once. `provides` tells whether the host has a function under a name; an
  // empty predicate provides nothing.
  std::vector<std::string> MissingOperators(const std::function<bool(std::string_view)>& provides) const;
  // The same against a map from name to host function (such as Operators of
  // the expression package); a name present with an empty function counts as
  // absent. A null pointer means no operators at all.
  template <class OperatorMap>
  requires requires(const OperatorMap& m, std::string_view n) {
    m.find(n) != m.end();
    static_cast<bool>(m.find(n)->second);
  }
  std::vector<std::string> MissingOperators(const OperatorMap* operators) const {
    return MissingOperators([operators](std::string_view name) {
      if (!operators) return false;
      auto it = operators->find(name);
      return it != operators->end() && static_cast<bool>(it->second);
    });
  }

  // Hook for the evaluator: the slot that holds the precompiled form of one
  // of this RuleSet's manifests (as given by Manifest or Manifests), or null
  // when the object is not one of them. The slot starts empty; the evaluator
  // fills it on first use and every copy of this RuleSet sees it filled.
  std::shared_ptr<const CompiledManifest>* compiledSlot(const Object& manifest) const;

 private:
  friend RuleSet newRuleSet(Object resolved, Object manifests);
  RuleSet() = default;

  struct Cache {
    std::vector<std::shared_ptr<const CompiledManifest>> slots;  // one per manifest, in order
  };

  std::string id_, version_, checksum_;
  Object resolved_;
  Object manifests_;
  std::shared_ptr<Cache> cache_;
};

// The only constructor: id, version and checksum are the first manifest's
// members of those names when they are texts, else empty. `resolved` is
// absent for a RuleSet read from a bundle or a manifest.
RuleSet newRuleSet(Object resolved, Object manifests);

// An object whose `rules` is a list, whose `id`, `version` and `checksum` are
// texts and whose `channel` is "server" or "client".
bool usableManifest(const Value& v);

// A RuleSet from a bundle, normalized first (normalizeShared: it shares the
// caller's lists and objects that are already normalized, which the caller
// leaves unchanged while the RuleSet lives). Errors: the normalizer's plain
// error; a LoadError with one
// problem BUNDLE_UNSUPPORTED ("not a Quorvane 1.x bundle") or BUNDLE_INVALID
// ("the bundle has no usable %s manifest", server checked first).
StatusOr<RuleSet> FromBundle(const Value& bundle);

// A RuleSet holding the one manifest under its channel, shared as a
// bundle's manifests are. Errors: the
// normalizer's plain error; a LoadError with the one problem MANIFEST_INVALID
// ("not a usable Quorvane manifest").
StatusOr<RuleSet> FromManifest(const Value& manifest);

}  // namespace quorvane
