// The validation phase: a rule runs once, once per element of a list
// (forEach) or once per field bound to a semantic type (target.type); every
// pass whose guard holds and whose assertion is false reports a finding. Its
// status, resolution and blocking flag follow from the rule's acceptance and
// acknowledgement settings, the request's resolutions and the actor's roles.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/evaluate/run.h"
#include "quorvane/expression/node.h"
#include "quorvane/values/values.h"

namespace quorvane::eval {

void Run::validationRule(const Rule& r) {
  if (r.typeTarget) {
    for (const auto& [entity, passes] : r.typePasses) {
      if (!expr::sameBytes(entity, entity_)) continue;
      RootBinding value(scope_, Root::kValue), field(scope_, Root::kField);
      for (const TypePass& p : passes) {
        Value v = evalExpr(p.value, scope_);  // before the binding (it reads data only)
        value.bind(std::move(v));
        field.bind(p.field);
        validationPass(r, scope_, &p, kNoElement);
      }
      break;
    }
    return;
  }
  if (r.hasForEach) {
    Value slot;
    const Value& v = *expr::argRef(r.forEachList.root(), scope_, 1, slot);
    if (v.isNull()) return;
    if (!v.isList()) fail("forEach " + r.forEach + " is not a list");
    List items = v.asList();
    RootBinding item(scope_, Root::kItem);
    for (size_t i = 0; i < items.size(); ++i) {
      item.bind(items[i]);
      validationPass(r, scope_, nullptr, i);
    }
    return;
  }
  validationPass(r, scope_, nullptr, kNoElement);
}

// Lists of up to this many resolutions or roles are scanned: an index
// would cost a line more than it spares.
constexpr size_t kScanned = 16;

// The index is made in the validation phase, after the last compute write,
// so the texts it views stay as they are while it is used.
const Object* Run::resolution(std::string_view rule, std::string_view kind) const {
  if (resolutions_.size() <= kScanned) {
    for (auto it = resolutions_.rbegin(); it != resolutions_.rend(); ++it) {
      if (it->str("rule") == rule && it->str("type") == kind) return &*it;
    }
    return nullptr;
  }
  auto before = [](const ResolutionKey& a, const ResolutionKey& b) {
    if (a.rule != b.rule) return a.rule < b.rule;
    if (a.type != b.type) return a.type < b.type;
    return a.at < b.at;
  };
  if (!resolutionsIndexed_) {
    resolutionIndex_.clear();
    for (size_t i = 0; i < resolutions_.size(); ++i) {
      resolutionIndex_.push_back({resolutions_[i].str("rule"), resolutions_[i].str("type"), i});
    }
    std::sort(resolutionIndex_.begin(), resolutionIndex_.end(), before);
    resolutionsIndexed_ = true;
  }
  // The last of the equal keys is the latest resolution, which replaces the
  // earlier ones.
  auto it =
      std::upper_bound(resolutionIndex_.begin(), resolutionIndex_.end(), ResolutionKey{rule, kind, SIZE_MAX}, before);
  if (it == resolutionIndex_.begin()) return nullptr;
  --it;
  return it->rule == rule && it->type == kind ? &resolutions_[it->at] : nullptr;
}

bool Run::actorHasOneOf(const std::vector<std::string>& roles) const {
  if (roles_.size() <= kScanned) {
    for (const Value& held : roles_) {
      for (const std::string& role : roles) {
        if (held.asString() == role && held.isString()) return true;
      }
    }
    return false;
  }
  if (!rolesIndexed_) {
    roleIndex_.clear();
    for (const Value& held : roles_) {
      if (held.isString()) roleIndex_.push_back(held.asString());
    }
    std::sort(roleIndex_.begin(), roleIndex_.end());
    rolesIndexed_ = true;
  }
  for (const std::string& role : roles) {
    if (std::binary_search(roleIndex_.begin(), roleIndex_.end(), std::string_view(role))) return true;
  }
  return false;
}

const MessageTemplate& Run::messageText(const Rule& r) {
  if (r.templates.empty()) return r.keyTemplate;
  if (t_.ranksOf != cm_.serial || !expr::sameBytes(t_.ranksLocale, locale_)) {
    ranks_.clear();
    for (const std::string& tag : cm_.locales) ranks_.push_back(localeRank(cm_.defaultLocale, locale_, tag));
    t_.ranksOf = cm_.serial;
    t_.ranksLocale.assign(locale_);
  }
  // The template of the locale latest in the chain (the rule's locales are
  // distinct).
  const MessageTemplate* best = &r.keyTemplate;
  int bestRank = -1;
  for (const LocalizedTemplate& t : r.templates) {
    int rank = ranks_[t.localeId];
    if (rank > bestRank) {
      bestRank = rank;
      best = &t.tmpl;
    }
  }
  return *best;
}

void Run::validationPass(const Rule& r, const Scope& scope, const TypePass* pass, size_t element) {
  if (!whenHolds(r, scope)) return;
  if (expr::evalTest(r.assertion.root(), scope, 1)) return;
  reportFinding(r, scope, pass, element);
}

void Run::reportFinding(const Rule& r, const Scope& scope, const TypePass* pass, size_t element) {
  args_.clear();
  for (const auto& [name, e] : r.args) args_.push_back(plainOf(e, scope));

  FindingRecord f;
  f.rule = &r;
  if (pass) {
    f.fields = FindingRecord::Fields::kPass;
    f.pass = pass;
  } else if (element != kNoElement) {
    f.fields = FindingRecord::Fields::kElement;
    f.element = element;
  } else {
    f.fields = FindingRecord::Fields::kTarget;
  }
  constexpr uint8_t kAcknowledged = 1, kAccepted = 2;   // kFindingStatus
  constexpr uint8_t kAcknowledge = 1, kAcceptRisk = 2;  // kFindingResolution
  switch (r.severity) {
    case Severity::kError:
      f.blocking = true;
      if (r.acceptanceAllowed) {
        f.resolution = kAcceptRisk;
        const Object* res = resolution(r.id, "accept-risk");
        if (res && (r.acceptableBy.empty() || actorHasOneOf(r.acceptableBy)) &&
            (r.justificationNone || truthy(res->get("justification")))) {
          f.status = kAccepted;
          f.blocking = false;
        }
      }
      break;
    case Severity::kWarning:
      if (r.acknowledgementRequired) {
        f.resolution = kAcknowledge;
        f.blocking = true;
        if (resolution(r.id, "acknowledge")) {
          f.status = kAcknowledged;
          f.blocking = false;
        }
      }
      break;
    case Severity::kOther: break;
  }
  // The arguments by number (a finding's args are an object: the names are
  // distinct).
  f.text = rec_.texts.size();
  messageText(r).fillArgs(rec_.texts, args_.data());
  f.textSize = rec_.texts.size() - f.text;
  expr::textSteps(f.textSize);  // a message per pass, its arguments as large as the request
  rec_.findings.push_back(f);
}

}  // namespace quorvane::eval
