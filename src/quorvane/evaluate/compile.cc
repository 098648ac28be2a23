// Building the precompiled form of a manifest. Everything here reads the
// manifest the way an evaluation would and keeps the answer: a member that
// is missing or of the wrong kind is read as absent, a text member that is
// not a text as the empty text. Rules that no request can ever select
// (disabled, no operations, another channel's enforcement, a target entity
// that is no text, a kind of no phase) are left out of the phase lists.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/evaluate/compiled.h"
#include "quorvane/evaluate/request.h"
#include "quorvane/evaluate/writer.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/walks.h"
#include "quorvane/values/values.h"

namespace quorvane::eval {

namespace {

// Any kind other than these four gives kNone, on which build drops the rule. The four named phases
// index the four-element array CompiledManifest::phases, so kNone must not get that far.
Phase phaseOf(std::string_view kind) {
  if (kind == "compute") return Phase::kCompute;
  if (kind == "state") return Phase::kState;
  if (kind == "validation") return Phase::kValidation;
  if (kind == "action") return Phase::kAction;
  return Phase::kNone;
}

// The text of a value where a text is expected: anything else is empty.
std::string textOf(const Value& v) { return std::string(v.asString()); }

// The list keeps its length and positions: an element that is not a text becomes an empty text.
// The operations and triggers read in build skip such elements instead.
std::vector<std::string> textElements(const List& l) {
  std::vector<std::string> out;
  out.reserve(l.size());
  for (const Value& v : l) out.push_back(textOf(v));
  return out;
}

// {"var": "data" followed by the pointer with every "/" replaced by "."}:
// the compiled lookup of a field.
Expr fieldLookup(std::string_view pointer) {
  // The pointer's leading "/" supplies the first dot, so "/a/b" becomes "data.a.b", while an empty
  // pointer gives "data" alone. No character but "/" is changed.
  std::string path = "data";
  for (char c : pointer) path += (c == '/' ? '.' : c);
  Object o = Object::New();
  o.Set("var", Value::String(std::move(path)));
  return Expr::compile(Value(o));
}

// Numbers for texts and pairs of texts, in order of first appearance.
template <class Key>
class Numbering {
 public:
  // The size is read before the insertion, so a new key gets the count of the keys before it, and
  // a known key keeps its number. Asking for "a", "b", "a" returns 0, 1, 0 and leaves order() as
  // "a", "b". The key is copied from the map because k has been moved from.
  uint32_t of(Key k) {
    auto [it, fresh] = ids_.try_emplace(std::move(k), static_cast<uint32_t>(ids_.size()));
    if (fresh) order_.push_back(it->first);
    return it->second;
  }
  uint32_t size() const { return static_cast<uint32_t>(ids_.size()); }
  const std::vector<Key>& order() const { return order_; }

 private:
  std::map<Key, uint32_t> ids_;
  std::vector<Key> order_;
};

// Made for a single run over one manifest. The build methods draw numbers from numberings shared
// by all rules, so slots, keys and groups are comparable across rules, and the totals are final
// only after the last rule is built.
class Compiler {
 public:
  explicit Compiler(CompiledManifest& cm) : cm_(cm) {}

  // The order of the steps matters: the head members and lookup objects come first because build
  // reads them, then all rules are built, then their JSON pieces are written from the finished
  // fields, and last come the tables that point into the rules or count them.
  void run() {
    const Object& m = cm_.manifest;
    const Value& channel = m.get("channel");
    // A missing channel or one of another kind still compiles, with rules selected as for the
    // server; channelKnown keeps the difference for the evaluation.
    cm_.channelKnown = channel.isString();
    cm_.client = channel.asString() == "client";
    channelName_ = cm_.client ? "client" : "server";
    cm_.id = textOf(m.get("id"));
    cm_.version = textOf(m.get("version"));
    cm_.checksum = textOf(m.get("checksum"));
    cm_.empty = Object::New();
    cm_.emptyValue = Value(cm_.empty);
    cm_.params = m.get("params").isObject() && !m.obj("params").absent() ? m.get("params") : Value(cm_.empty);
    Object functions = m.obj("functions");
    cm_.hasFunctions = m.get("functions").isObject();
    cm_.functions = std::make_unique<Functions>(functions);
    const Value* locale = m.find("defaultLocale");
    // The default "en" stands in for an absent member only: a defaultLocale that is present but
    // not a text becomes the empty text.
    cm_.defaultLocale = locale ? textOf(*locale) : "en";
    const Value* policy = m.find("conflictPolicy");
    cm_.policyFail = !policy || policy->asString() == "fail";
    fieldTypes_ = m.obj("fieldTypes");
    messages_ = m.obj("messages");

    List rules = m.list("rules");
    cm_.rules.reserve(rules.size());
    for (const Value& v : rules) {
      if (!v.isObject() || v.asObject().absent()) continue;
      Rule r;
      if (build(v.asObject(), r)) cm_.rules.push_back(std::move(r));
    }
    for (Rule& r : cm_.rules) writePieces(r);
    numberSelection();
    // The phase lists hold addresses of elements of cm_.rules, so that vector must not grow,
    // shrink or be reordered from here on. The index stays in range because build rejects kNone.
    for (const Rule& r : cm_.rules) cm_.phases[static_cast<size_t>(r.phase)].push_back(&r);
    for (auto& phase : cm_.phases) {
      // Priorities 5, 10, 10 in manifest order come out as 10, 10, 5, the two equal ones still in
      // manifest order.
      std::stable_sort(phase.begin(), phase.end(),
                       [](const Rule* a, const Rule* b) { return cmp(a->priority, b->priority) > 0; });
    }
    cm_.pointerSlots = pointers_.size();
    cm_.locales = locales_.order();
    cm_.stateKeys = stateKeys_.size();
    cm_.groups = groups_.order();
    // Group numbers are positions in cm_.groups, so pushing in the same order lets
    // StateSetting::group index groupJson as well.
    for (const auto& [field, rule] : cm_.groups) {
      GroupJson g;
      appendEffectHead(g.head, "state", field);
      appendEffectTail(g.tail, rule);
      cm_.groupJson.push_back(std::move(g));
    }
    // Needs the heads and tails filled in by the loop above, since it joins them into the whole
    // text.
    wholeGroups();
    appendResultHead(cm_.allowHead, cm_.id, cm_.version, cm_.checksum);
    cm_.denyHead = cm_.allowHead;
    cm_.allowHead += R"("allow","findings":)";
    cm_.denyHead += R"("deny","findings":)";
    // Groups are counted rather than settings because the settings of one field by one rule share
    // an effect: three assignments and one rule setting two properties of one field make 4, not 5.
    cm_.maxEffects = groups_.size();
    for (const Rule& r : cm_.rules) {
      cm_.maxEffects += r.assigns.size();
      cm_.maxCommands += r.commands.size();
    }
  }

 private:
  // The rule's fixed JSON pieces, written as appendResult writes them.
  static void writePieces(Rule& r) {
    // Written for a rule of whatever phase, hence ahead of the return for rules that are not
    // validations.
    appendFindingHead(r.failedHead, r.id, "RULE-EVALUATION-ERROR", "error");
    appendString(r.failedHead, "This rule could not be evaluated.");
    appendFields(r.failedHead, {});
    appendFindingState(r.failedHead, true, "open", "none");
    appendFindingSource(r.failedHead, r.origin, std::nullopt, {});
    appendEffectTail(r.effectTail, r.id);
    for (Assignment& a : r.assigns) appendEffectHead(a.effectHead, "value", a.field);
    for (CommandSpec& c : r.commands) {
      appendCommandHead(c.head, c.name, c.type, r.id);
      // payloadKeys follows the order of payload. Run::actionRule pushes the values in that order
      // too, so key and value pair up by position.
      for (const auto& [name, e] : c.payload) {
        std::string key;
        appendString(key, name);
        key += ':';
        c.payloadKeys.push_back(std::move(key));
      }
      appendCommandTail(c.tail, c.hasRef, c.ref);
    }
    if (r.phase != Phase::kValidation) return;
    appendFindingHead(r.findingHead, r.id, r.code, r.severityText);
    appendFields(r.fieldsJson, r.targetFields);
    appendFindingSource(r.findingTail, r.origin, r.location, r.acceptableBy);
    appendFindingEnd(r.findingTail, "");
    // Index 0 is the tail that does not block, index 1 the one that does. Both copy fieldsJson and
    // findingTail, which must be complete by now.
    for (bool blocking : {false, true}) {
      std::string& tail = r.openTail[blocking ? 1 : 0];
      tail = r.fieldsJson;
      appendFindingState(tail, blocking, "open", "none");
      tail += r.findingTail;
    }
    for (auto& [entity, passes] : r.typePasses) {
      for (TypePass& p : passes) appendFields(p.fieldsJson, {p.pointer});
    }
  }

  // GroupJson::settings and ::whole of the groups whose settings all come
  // from one rule: that rule commits them in its order, so when all are
  // committed the effect is the same text every time.
  void wholeGroups() {
    // The rule id is part of a group's key, so a group gets a second owner only when two rules
    // with the same id set the same field. One pass must find all of these before any text is
    // joined.
    std::vector<const Rule*> owner(cm_.groupJson.size(), nullptr);
    std::vector<bool> shared(cm_.groupJson.size(), false);
    for (const Rule& r : cm_.rules) {
      for (const StateSetting& s : r.settings) {
        if (owner[s.group] && owner[s.group] != &r) shared[s.group] = true;
        owner[s.group] = &r;
      }
    }
    for (const Rule& r : cm_.rules) {
      for (const StateSetting& s : r.settings) {
        GroupJson& g = cm_.groupJson[s.group];
        if (shared[s.group]) continue;
        // The first setting opens the brace and later ones add a comma, so two settings give
        // {"a":1,"b":2 here; the closing brace is added in the last loop.
        g.whole += g.settings == 0 ? '{' : ',';
        g.whole += s.json;
        ++g.settings;
      }
    }
    for (GroupJson& g : cm_.groupJson) {
      // A shared group was skipped above, so its count is still 0 and its whole text stays empty.
      if (g.settings != 0) g.whole = g.head + g.whole + "}" + g.tail;
    }
  }

  // A rule's expression: every evaluation binds the manifest's params, so
  // its variables of params are read here.
  Expr compileExpr(const Value& e) const { return Expr::compile(e, &cm_.params); }

  // Rule::entityId and Rule::opMask, and the tables they number.
  void numberSelection() {
    // A rule with the first and third distinct operations gets the mask 1 + 4 = 5. Numbers from 64
    // on have no bit, since shifting that far would be undefined; the masks are then incomplete
    // and byOpMask turns false.
    Numbering<std::string> entities, operations;
    for (Rule& r : cm_.rules) {
      // An unbound rule keeps entityId 0, which is also the first entity's number, so entityId
      // means something only together with entityBound.
      if (r.entityBound) r.entityId = entities.of(r.entity);
      for (const std::string& op : r.operations) {
        uint32_t n = operations.of(op);
        if (n < 64) r.opMask |= uint64_t{1} << n;
      }
    }
    cm_.entities = entities.order();
    cm_.operations = operations.order();
    cm_.byOpMask = cm_.operations.size() <= 64;
  }

  // False when the rule can never take part in an evaluation of this manifest.
  bool build(const Object& o, Rule& r) {
    // The checks that drop a rule come before anything is compiled or numbered, so a dropped rule
    // takes up no slot, state key or group.
    r.object = o;
    r.phase = phaseOf(o.str("kind"));
    if (r.phase == Phase::kNone) return false;
    if (const Value* e = o.find("enabled"); e && !truthy(*e)) return false;
    if (const Value* e = o.find("enforcement")) {
      std::string_view s = e->asString();
      if (!e->isString() || (s != "both" && s != channelName_)) return false;
    }
    const Value& ops = o.get("operations");
    if (!ops.isList()) return false;
    for (const Value& op : ops.asList()) {
      if (op.isString()) r.operations.emplace_back(op.asString());
    }
    if (r.operations.empty()) return false;
    Object target = o.obj("target");
    // An absent entity leaves the rule unbound, whereas one that is present but not a text drops
    // the rule.
    if (const Value* e = target.find("entity")) {
      if (!e->isString()) return false;
      r.entityBound = true;
      r.entity = std::string(e->asString());
    }

    r.id = textOf(o.get("id"));
    r.origin = textOf(o.get("origin"));
    if (const Value& p = o.get("priority"); isNum(p)) r.priority = dec(p);
    if (const Value* w = o.find("when")) {
      r.hasWhen = true;
      r.when = compileExpr(*w);
    }
    // Only an absent member gives "submit". An empty list leaves the rule without triggers, and a
    // member that is not a list clears triggersList.
    if (const Value* t = o.find("triggers")) {
      r.triggersList = t->isList();
      for (const Value& v : t->asList()) {
        if (v.isString()) r.triggers.emplace_back(v.asString());
      }
    } else {
      r.triggers.push_back("submit");
    }
    // A null place counts as no condition. Any other value that is not a text becomes kNever, so
    // the rule is not widened by a malformed place.
    for (size_t i = 0; i < kPlaceKeys.size(); ++i) {
      const Value& v = target.get(kPlaceKeys[i]);
      if (v.isNull()) continue;
      r.places[i].kind = v.isString() ? PlaceCondition::kText : PlaceCondition::kNever;
      r.places[i].text = textOf(v);
    }

    switch (r.phase) {
      case Phase::kCompute: compute(o, r); break;
      case Phase::kState: state(o, r); break;
      case Phase::kValidation: validation(o, target, r); break;
      case Phase::kAction: action(o, r); break;
      case Phase::kNone: break;
    }
    return true;
  }

  void compute(const Object& o, Rule& r) {
    for (const Value& v : o.list("assign")) {
      Object a = v.asObject();
      Assignment as;
      as.field = textOf(a.get("field"));
      // The slot goes by the pointer's text, so assignments to the same text share it even across
      // rules.
      as.slot = pointers_.of(as.field);
      const Value* mode = a.find("mode");
      as.defaultMode = !mode || mode->asString() == "default";
      as.current = fieldLookup(as.field);
      as.value = compileExpr(a.get("value"));
      for (std::string& seg : pointerSegments(as.field)) as.keys.emplace_back(std::move(seg));
      r.assigns.push_back(std::move(as));
    }
  }

  void state(const Object& o, Rule& r) {
    for (const Value& v : o.list("effects")) {
      Object e = v.asObject();
      std::string field = textOf(e.get("field"));
      for (const Member& m : e.obj("set")) {
        StateSetting s;
        s.field = field;
        s.property = m.key;
        s.value = m.value;
        // The key leaves out the rule and the group includes it: if rules r1 and r2 both set
        // "visible" of "/a", they share one key, where a conflict can show, but have two groups
        // and so two effects.
        s.key = stateKeys_.of({field, m.key});
        s.group = groups_.of({field, r.id});
        s.what = m.key + " of " + field;
        appendString(s.json, m.key);
        s.json += ':';
        appendValue(s.json, m.value, "", 0);
        r.settings.push_back(std::move(s));
      }
    }
  }

  void validation(const Object& o, const Object& target, Rule& r) {
    if (const Value* type = target.find("type")) {
      // typeTarget is set even when no binding matches, so a typed rule with empty typePasses
      // stays distinct from an untyped one.
      r.typeTarget = true;
      const std::vector<TypeIndex>& index = typeIndex();
      for (size_t at = 0; at < index.size(); ++at) {
        // The index has one entry per member of fieldTypes_, in the same order, so one position
        // serves both.
        const Member& entity = fieldTypes_.members()[at];
        if (!entity.value.isObject()) continue;
        std::vector<std::string> pointers;
        if (type->isString()) {
          // Only a text binding equals a text.
          auto found = index[at].find(type->asString());
          if (found != index[at].end()) {
            for (const std::string* key : found->second) pointers.push_back(*key);
          }
        } else {
          // A type that is not a text is not in the index, so each binding is compared by value.
          for (const Member& binding : entity.value.asObject()) {
            if (equal(binding.value, *type)) pointers.push_back(binding.key);
          }
        }
        if (pointers.empty()) continue;
        // Passes run in the order of the pointer texts, whatever the order of the bindings.
        std::sort(pointers.begin(), pointers.end());
        std::vector<TypePass> passes;
        for (std::string& p : pointers) {
          // Both values are made from p before the next statement moves it away.
          Expr e = fieldLookup(p);
          Value field = Value::String(std::string_view(p));
          passes.push_back({std::move(p), std::move(e), {}, std::move(field)});
        }
        r.typePasses.emplace_back(entity.key, std::move(passes));
      }
    }
    if (const Value& f = o.get("forEach"); f.isString()) {
      r.hasForEach = true;
      r.forEach = textOf(f);
      r.forEachList = fieldLookup(r.forEach);
    }
    // A text in "field" wins over "fields", which is then not read.
    if (const Value& f = target.get("field"); f.isString()) {
      r.targetFields.push_back(textOf(f));
    } else if (const Value& fs = target.get("fields"); fs.isList()) {
      r.targetFields = textElements(fs.asList());
    }
    r.assertion = compileExpr(o.get("assert"));
    r.severityText = textOf(o.get("severity"));
    r.severity = r.severityText == "error"     ? Severity::kError
                 : r.severityText == "warning" ? Severity::kWarning
                                               : Severity::kOther;
    Object finding = o.obj("finding");
    r.code = textOf(finding.get("code"));
    for (const Member& m : finding.obj("args")) r.args.emplace_back(m.key, compileExpr(m.value));
    std::string key = textOf(finding.get("message"));
    std::vector<std::string_view> argNames;
    // These are views of the names held in r.args, which is complete by now; adding to it while
    // they are in use could leave them dangling.
    for (const auto& [name, e] : r.args) argNames.push_back(name);
    for (const Member& locale : messages_) {
      const Value* t = locale.value.asObject().find(key);
      if (locale.value.isObject() && t && t->isString()) {
        r.templates.push_back({locale.key, MessageTemplate(textOf(*t)), locales_.of(locale.key)});
        r.templates.back().tmpl.bindArgs(argNames);
      }
    }
    // The key is moved only here because the lookups in the loop above still needed it.
    r.keyTemplate = MessageTemplate(std::move(key));
    r.keyTemplate.bindArgs(argNames);

    Place place{textOf(target.get("page")), textOf(target.get("screen")), textOf(target.get("section")),
                textOf(target.get("component"))};
    // Without a single non-empty part the location stays unset rather than becoming a place of
    // empty texts.
    if (!place.page.empty() || !place.screen.empty() || !place.section.empty() || !place.component.empty()) {
      r.location = std::move(place);
    }
    const Value& acceptance = o.get("acceptance");
    if (acceptance.isObject()) {
      Object a = acceptance.asObject();
      r.acceptableBy = textElements(a.list("roles"));
      r.acceptanceAllowed = truthy(a.get("allowed"));
      r.justificationNone = a.str("justification") == "none";
    }
    r.acknowledgementRequired = o.str("acknowledgement") == "required";
  }

  void action(const Object& o, Rule& r) {
    for (const Value& v : o.list("commands")) {
      Object c = v.asObject();
      CommandSpec spec;
      spec.name = textOf(c.get("name"));
      spec.type = textOf(c.get("type"));
      const Value& ref = c.get("ref");
      // hasRef tells an empty text, which counts as a ref, from a missing or non-text one; both
      // leave ref empty.
      spec.hasRef = ref.isString();
      spec.ref = textOf(ref);
      for (const Value& part : c.list("idempotencyKey")) spec.keyParts.push_back(compileExpr(part));
      for (const Member& m : c.obj("payload")) spec.payload.emplace_back(m.key, compileExpr(m.value));
      r.commands.push_back(std::move(spec));
    }
  }

  CompiledManifest& cm_;
  std::string_view channelName_;
  Object fieldTypes_, messages_;
  // Per entity of fieldTypes_ (in its order): the pointers bound to each
  // type name, in binding order. Made for the first rule that targets a
  // type, so that each such rule costs its matches rather than a scan of
  // every binding.
  using TypeIndex = std::map<std::string_view, std::vector<const std::string*>, std::less<>>;
  std::vector<TypeIndex> typeIndex_;
  // A separate flag, since an empty fieldTypes_ gives an empty index that would otherwise look
  // unmade.
  bool typeIndexed_ = false;
  const std::vector<TypeIndex>& typeIndex() {
    if (!typeIndexed_) {
      typeIndexed_ = true;
      for (const Member& entity : fieldTypes_) {
        // An entry is added before the kind is checked, so an entity that is no object still holds
        // its position. The entries are views and pointers into fieldTypes_, which must stay
        // unchanged while the index is used.
        TypeIndex& byType = typeIndex_.emplace_back();
        if (!entity.value.isObject()) continue;
        for (const Member& binding : entity.value.asObject()) {
          if (binding.value.isString()) byType[binding.value.asString()].push_back(&binding.key);
        }
      }
    }
    return typeIndex_;
  }
  Numbering<std::string> pointers_;
  Numbering<std::string> locales_;
  Numbering<std::pair<std::string, std::string>> stateKeys_;
  Numbering<std::pair<std::string, std::string>> groups_;
};

}  // namespace

std::shared_ptr<const CompiledManifest> compile(const Object& manifest) {
  static std::atomic<uint64_t> serials{0};
  auto cm = std::make_shared<CompiledManifest>();
  cm->manifest = manifest;
  // The atomic increment gives concurrent compilations different serials. The first is 1, so 0
  // remains the value of a form not yet numbered.
  cm->serial = ++serials;
  Compiler(*cm).run();
  return cm;
}

}  // namespace quorvane::eval
