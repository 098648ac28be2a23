// Finding messages (locale chain, catalogue fallback, placeholders) and the
// status, resolution and blocking flag of a finding.

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "quorvane/evaluate/messages.h"

namespace {

using namespace evaltest;

// Checks the locale and template helpers directly, then again through whole evaluations of small
// rule sets. The direct tests hold a shortcut against its plain counterpart: localeRank against a
// scan of localeChain, and bindArgs with fillArgs against fill. The later tests build a RuleSet
// with load or fromManifest, pass a request to evaluateOk and compare message texts or the lines
// of findingsDump. Their rules assert false, so findings arise without any failing data, and
// differences come from the locale, the actor or the resolutions. chainText puts a bar before each
// tag, so that an empty tag still shows.
std::string chainText(std::string_view def, std::string_view locale) {
  std::string out;
  for (std::string_view l : localeChain(def, locale)) out += "|" + std::string(l);
  return out;
}

TEST(EvaluateMessages, LocaleChain) {
  // The default comes first, then the locale cut at each hyphen from short to long, so the most
  // specific tag stands last.
  EXPECT_EQ(chainText("en", "sr-Latn-RS"), "|en|sr|sr-Latn|sr-Latn-RS");
  EXPECT_EQ(chainText("en", ""), "|en");
  // An empty default keeps its place in the chain as an empty tag, while an empty locale, as in
  // the line before, adds nothing.
  EXPECT_EQ(chainText("", "de"), "||de");
  // A default that equals a prefix of the locale is not dropped: de stands twice. This is why a
  // rank has to mean the last position.
  EXPECT_EQ(chainText("de", "de-CH"), "|de|de|de-CH");
  // The cut is made at each hyphen, even at two in a row, which gives the odd tag "a-" between "a"
  // and "a--b".
  EXPECT_EQ(chainText("en", "a--b"), "|en|a|a-|a--b");
}

// The rank of a tag is its last position in the chain, found without
// building the chain.
TEST(EvaluateMessages, LocaleRankIsTheLastPlaceInTheChain) {
  // The list serves as default, locale and tag in turn, 13 * 13 * 13 combinations. Besides real
  // tags it holds the empty one, a lone hyphen, trailing and doubled hyphens, and x, which is a
  // prefix of no other tag.
  const char* tags[] = {"", "en", "de", "de-CH", "de-", "sr", "sr-Latn", "sr-Latn-RS", "a", "a-", "a--b", "-", "x"};
  for (const char* def : tags) {
    for (const char* locale : tags) {
      std::vector<std::string_view> chain = localeChain(def, locale);
      for (const char* tag : tags) {
        // -1 stands for a tag that is not in the chain. The loop below does not stop at a match,
        // so a later one overwrites it: for de and de-CH the chain is de, de, de-CH and the rank
        // of de is 1, not 0.
        int want = -1;
        for (size_t i = 0; i < chain.size(); ++i)
          if (chain[i] == tag) want = static_cast<int>(i);
        EXPECT_EQ(localeRank(def, locale, tag), want) << def << " " << locale << " " << tag;
      }
    }
  }
}

// A template whose placeholders are numbered by the argument names fills
// them as fill does by name, with few arguments and with many.
TEST(EvaluateMessages, FillByNumberIsFillByName) {
  // Thirty further arguments, a29 down to a0, with a leading comma because the text is appended
  // after the last fixed member. The rounds thus run with 5 and with 35 arguments; a30 is in
  // neither, so its placeholder has no argument.
  std::string many;
  for (int i = 29; i >= 0; --i) many += ", \"a" + std::to_string(i) + "\": " + std::to_string(i);
  for (const std::string& more : {std::string(), many}) {
    Object args = normalizedJson(R"({"n": 1.50, "none": null, "list": [1, "a"], "brace": "{n}", "x-y": 3)" + more + "}")
                      .asObject();
    // The two lists run in parallel: the position of a name is the number that bindArgs can give a
    // placeholder, and the value to fill in stands at the same position. The names are views into
    // the keys of args, so args must outlive them.
    std::vector<std::string_view> names;
    std::vector<Value> values;
    for (const Member& m : args) {
      names.push_back(m.key);
      values.push_back(m.value);
    }
    for (const char* t : {"{n} and {missing}", "[{none}]", "{list}{list}", "{brace}", "{{n}} {n-x} {} {n", "{x-y}",
                          "none", "", "{n}", "{a0}{a29} {a15}{a30} {n}"}) {
      MessageTemplate m{std::string(t)};
      // Binding comes before filling, since fillArgs receives the values alone and has no names to
      // look up.
      m.bindArgs(names);
      // The text already in the string must survive: fillArgs appends to its output, where fill
      // returns a new string.
      std::string out = "before:";
      m.fillArgs(out, values.data());
      EXPECT_EQ(out, "before:" + fill(t, args)) << t << " with " << names.size() << " arguments";
    }
  }
}

TEST(EvaluateMessages, FillReplacesKnownPlaceholdersOnce) {
  Object args = normalizedJson(R"({"n": 1.50, "none": null, "list": [1, "a", null, true], "obj": {"b": 1, "a": 2},
                       "brace": "{n}"})")
                    .asObject();
  // The rows fix how values are written: 1.50 as 1.5, null as nothing, a list with ", " between
  // its elements, an object as JSON with its keys sorted. A filled value is not scanned again, so
  // brace gives "{n}" and not 1.5. In "{{n}}" the inner pair is the placeholder and the outer
  // braces stay.
  struct Case {
    const char* tmpl;
    const char* text;
  } cases[] = {
      {"{n} and {missing}", "1.5 and {missing}"},
      {"[{none}]", "[]"},
      {"{list}", "1, a, , true"},
      {"{obj}", R"({"a":2,"b":1})"},
      {"{brace}", "{n}"},
      {"{{n}} {n-x} {} {n", "{1.5} {n-x} {} {n"},
      {"no placeholders", "no placeholders"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.tmpl, args), c.text) << c.tmpl;
}

// A hand-made manifest: keys that no catalogue holds and placeholders
// without arguments would be refused by the load-time checks.
TEST(EvaluateMessages, CatalogueFallbackByLocale) {
  // fr is no object and k of it is a number, so neither offers a text and the search falls back to
  // en. The message of r.key is a key of no catalogue and serves as the template itself. Its v is
  // null and leaves nothing, hence the two blanks in the expected "Value  and {w}".
  RuleSet rs = fromManifest(R"({"id": "m", "version": "", "checksum": "", "channel": "server",
    "defaultLocale": "en",
    "messages": {"en": {"k": "en {v}"}, "de": {"k": "de {v}"}, "de-CH": {"k": "de-CH {v}"},
                 "fr": "not an object", "it": {"k": 5}},
    "rules": [{"id": "r.k", "kind": "validation", "operations": ["c"], "assert": false, "severity": "info",
               "finding": {"code": "M-K", "message": "k", "args": {"v": 1.50}}},
              {"id": "r.key", "kind": "validation", "operations": ["c"], "assert": false, "severity": "info",
               "finding": {"code": "M-KEY", "message": "Value {v} and {w}", "args": {"v": null}}}]})");
  // de-AT has no catalogue and falls back to de. Tags are compared with their case, so de-ch
  // misses de-CH and ends at de too.
  struct Case {
    const char* locale;
    const char* message;
  } cases[] = {
      {"", "en 1.5"},      {"de", "de 1.5"}, {"de-CH", "de-CH 1.5"}, {"de-AT", "de 1.5"},
      {"de-ch", "de 1.5"}, {"fr", "en 1.5"}, {"it-IT", "en 1.5"},    {"sr-Latn-RS", "en 1.5"},
  };
  // The ranks of a request's locale are kept from one evaluation to the
  // next: the same locale again, and another manifest (its catalogue
  // locales numbered in another order) in the same locale, in between.
  RuleSet other = fromManifest(R"({"id": "o", "version": "", "checksum": "", "channel": "server",
    "messages": {"de": {"k": "o-de"}, "en": {"k": "o-en"}},
    "rules": [{"id": "r.k", "kind": "validation", "operations": ["c"], "assert": false,
               "severity": "info", "finding": {"code": "M-K", "message": "k"}}]})");
  for (const Case& c : cases) {
    std::string request = std::string(R"({"entity": "E", "operation": "c", "locale": ")") + c.locale + "\"}";
    // Rounds one and two repeat the same manifest and locale. The other manifest runs after the
    // second, so round three shows that its ranks do not linger for the first.
    for (int again = 0; again < 3; ++again) {
      Result r = evaluateOk(rs, request);
      ASSERT_EQ(r.findings.size(), 2u);
      EXPECT_EQ(r.findings[0].message, c.message) << c.locale;
      EXPECT_EQ(r.findings[1].message, "Value  and {w}") << c.locale;
      if (again == 1) {
        Result o = evaluateOk(other, request);
        ASSERT_EQ(o.findings.size(), 1u);
        // The other manifest has no de-CH catalogue, so the locales beginning with de meet in de,
        // and the rest end at en, the start of the chain without a defaultLocale.
        EXPECT_EQ(o.findings[0].message, std::string_view(c.locale).substr(0, 2) == "de" ? "o-de" : "o-en");
      }
    }
  }

  // Without defaultLocale the chain starts with en; a defaultLocale that is
  // no text starts it with the empty tag.
  for (const auto& [def, message] : {std::pair{"", "en 1"}, std::pair{R"("defaultLocale": 1,)", "any 1"}}) {
    // def carries its own trailing comma, so that an empty one still leaves valid JSON. The
    // request names no locale, which leaves the start of the chain as the one tag that can match.
    RuleSet m = fromManifest(std::string(R"({"id": "m", "version": "", "checksum": "", "channel": "server", )") + def +
                             R"("messages": {"en": {"k": "en {v}"}, "": {"k": "any {v}"}},
      "rules": [{"id": "r.k", "kind": "validation", "operations": ["c"], "assert": false, "severity": "info",
                 "finding": {"code": "M-K", "message": "k", "args": {"v": 1}}}]})");
    Result r = evaluateOk(m, R"({"entity": "E", "operation": "c"})");
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].message, message);
  }
}

// One rule for each way a finding can be settled: accepting with a role, accepting without a
// justification, no accepting, a required acknowledgement, and two that need nothing. The findings
// come in the same order in each case, and only status and blocking change.
constexpr const char* kStatusRules = R"([
  {"id": "e.accept", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": false, "severity": "error", "acceptance": {"allowed": true, "roles": ["approver"]},
   "finding": {"code": "E-ACCEPT", "message": "m1"}},
  {"id": "e.nojust", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": false, "severity": "error", "acceptance": {"allowed": true, "justification": "none"},
   "finding": {"code": "E-NOJUST", "message": "m2"}},
  {"id": "e.closed", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": false, "severity": "error", "acceptance": {"allowed": false},
   "finding": {"code": "E-CLOSED", "message": "m3"}},
  {"id": "w.ack", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": false, "severity": "warning", "acknowledgement": "required",
   "finding": {"code": "W-ACK", "message": "m4"}},
  {"id": "w.plain", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": false, "severity": "warning", "finding": {"code": "W-PLAIN", "message": "m5"}},
  {"id": "i.info", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
   "assert": false, "severity": "info", "finding": {"code": "I-INFO", "message": "m6"}}
])";

TEST(EvaluateFindings, StatusResolutionAndBlocking) {
  RuleSet rs = load(kStatusRules, R"({"en": {"m1": "1", "m2": "2", "m3": "3", "m4": "4", "m5": "5", "m6": "6"}})");
  // These two lines are the same in all cases: w.plain asks for no acknowledgement, so the one
  // sent for it in the second case leaves it open.
  const std::string tail =
      "w.plain W-PLAIN open none\n"
      "i.info I-INFO open none\n";
  // In the second case e.nojust is accepted without a justification because its rule says "none",
  // but e.closed still blocks and the decision stays deny. In the last case the empty
  // justification replaces the earlier "ok", so e.accept is open again.
  struct Case {
    const char* name;
    const char* actor;
    const char* resolutions;
    std::string findings;
    const char* decision;
  } cases[] = {
      {"nothing resolved", R"({"roles": ["approver"]})", "[]",
       "e.accept E-ACCEPT open accept-risk blocking\n"
       "e.nojust E-NOJUST open accept-risk blocking\n"
       "e.closed E-CLOSED open none blocking\n"
       "w.ack W-ACK open acknowledge blocking\n" +
           tail,
       "deny"},
      {"every resolution, with roles and justification", R"({"roles": ["clerk", "approver"]})",
       R"([{"rule": "e.accept", "type": "accept-risk", "justification": "ok"},
           {"rule": "e.nojust", "type": "accept-risk"},
           {"rule": "e.closed", "type": "accept-risk", "justification": "ok"},
           {"rule": "w.ack", "type": "acknowledge"},
           {"rule": "w.plain", "type": "acknowledge"}])",
       "e.accept E-ACCEPT accepted accept-risk\n"
       "e.nojust E-NOJUST accepted accept-risk\n"
       "e.closed E-CLOSED open none blocking\n"
       "w.ack W-ACK acknowledged acknowledge\n" +
           tail,
       "deny"},
      {"without the role, an empty justification, or the wrong kind", R"({"roles": ["clerk"]})",
       R"([{"rule": "e.accept", "type": "accept-risk", "justification": "ok"},
           {"rule": "e.nojust", "type": "acknowledge"},
           {"rule": "w.ack", "type": "accept-risk"}])",
       "e.accept E-ACCEPT open accept-risk blocking\n"
       "e.nojust E-NOJUST open accept-risk blocking\n"
       "e.closed E-CLOSED open none blocking\n"
       "w.ack W-ACK open acknowledge blocking\n" +
           tail,
       "deny"},
      {"the later of two equal resolutions counts", R"({"roles": ["approver"]})",
       R"([{"rule": "e.accept", "type": "accept-risk", "justification": "ok"},
           {"rule": "e.accept", "type": "accept-risk", "justification": ""}])",
       "e.accept E-ACCEPT open accept-risk blocking\n"
       "e.nojust E-NOJUST open accept-risk blocking\n"
       "e.closed E-CLOSED open none blocking\n"
       "w.ack W-ACK open acknowledge blocking\n" +
           tail,
       "deny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = evaluateOk(rs, std::string(R"({"entity": "Order", "operation": "create", "actor": )") + c.actor +
                                  ", \"resolutions\": " + c.resolutions + "}");
    EXPECT_EQ(findingsDump(r), c.findings);
    EXPECT_EQ(r.decision, c.decision);
    // A wrong count ends the test here, before the next lines index into the findings.
    ASSERT_EQ(r.findings.size(), 6u);
    // The roles come from the rule, not from the actor: they are listed even when the actor is a
    // mere clerk or the finding is already accepted. A rule that names no roles gives an empty
    // list.
    EXPECT_EQ(r.findings[0].acceptableBy, std::vector<std::string>{"approver"});
    EXPECT_TRUE(r.findings[1].acceptableBy.empty());
  }
}

// Long lists of resolutions and roles in a request with many elements: each
// finding of a forEach rule finds its resolution and the actor's role among
// thousands (a sorted index, made once, in place of a scan per finding,
// which cost the product of the lists), and the later of two resolutions of
// one rule and type still replaces the earlier.
TEST(EvaluateFindings, ResolutionsAndRolesAmongMany) {
  RuleSet rs = load(R"([{"id": "e.each", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
     "forEach": "/items", "assert": false, "severity": "error", "acceptance": {"allowed": true, "roles": ["approver"]},
     "finding": {"code": "E-EACH", "message": "m1"}},
    {"id": "w.each", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
     "forEach": "/items", "assert": false, "severity": "warning", "acknowledgement": "required",
     "finding": {"code": "W-EACH", "message": "m2"}}])",
                    R"({"en": {"m1": "1", "m2": "2"}})");
  // Each flag decides one thing: whether the last resolution for e.each has a justification,
  // whether w.each is acknowledged, and whether the actor holds the needed role.
  auto request = [](bool lastJustified, bool acknowledged, bool approver) {
    std::string items, roles, resolutions;
    for (int i = 0; i < 2000; ++i) items += (i ? ",0" : "0");
    for (int i = 0; i < 3000; ++i) roles += (i ? ",\"role" : "\"role") + std::to_string(i) + "\"";
    if (approver) roles += ",\"approver\"";
    // This justified resolution comes first, so it would wrongly accept the findings if the first
    // match counted.
    resolutions = R"({"rule": "e.each", "type": "accept-risk", "justification": "first"})";
    // Each round adds a resolution for an unrelated rule and one of the wrong type for each real
    // rule. A lookup by rule name alone, or by type alone, would pick one of these.
    for (int i = 0; i < 3000; ++i) {
      resolutions += R"(,{"rule": "r)" + std::to_string(i) + R"(", "type": "accept-risk", "justification": "x"})";
      resolutions += R"(,{"rule": "w.each", "type": "accept-risk"},{"rule": "e.each", "type": "acknowledge"})";
    }
    if (acknowledged) resolutions += R"(,{"rule": "w.each", "type": "acknowledge"})";
    // The deciding resolution stands at the very end. With an empty justification it undoes the
    // first one, which is the second case below: role and acknowledgement are right, yet the
    // errors stay open.
    resolutions += std::string(R"(,{"rule": "e.each", "type": "accept-risk", "justification": ")") +
                   (lastJustified ? "later" : "") + "\"}";
    return R"({"entity": "Order", "operation": "create", "data": {"items": [)" + items + R"(]}, "actor": {"roles": [)" +
           roles + R"(]}, "resolutions": [)" + resolutions + "]}";
  };
  struct Case {
    bool lastJustified, acknowledged, approver;
    const char* error;
    const char* warning;
  } cases[] = {
      {true, true, true, "e.each E-EACH accepted accept-risk\n", "w.each W-EACH acknowledged acknowledge\n"},
      {false, true, true, "e.each E-EACH open accept-risk blocking\n", "w.each W-EACH acknowledged acknowledge\n"},
      {true, false, false, "e.each E-EACH open accept-risk blocking\n", "w.each W-EACH open acknowledge blocking\n"},
  };
  for (const Case& c : cases) {
    Result r = evaluateOk(rs, request(c.lastJustified, c.acknowledged, c.approver));
    std::string want;
    // The findings of a rule stand together, 2000 for e.each and then 2000 for w.each, rather than
    // alternating by element.
    for (int i = 0; i < 2000; ++i) want += c.error;
    for (int i = 0; i < 2000; ++i) want += c.warning;
    EXPECT_EQ(findingsDump(r), want) << c.error << c.warning;
  }
}

// An accepted error stays in the result; when nothing else blocks, the
// request is allowed.
TEST(EvaluateFindings, AcceptedErrorAllows) {
  RuleSet rs =
      load(R"([{"id": "e.accept", "kind": "validation", "target": {"entity": "Order"}, "operations": ["create"],
     "assert": false, "severity": "error", "acceptance": {"allowed": true, "roles": ["approver"]},
     "finding": {"code": "E-ACCEPT", "message": "m1"}}])",
           R"({"en": {"m1": "1"}})");
  // Role and justification are both needed here: the rule names approver and does not set
  // justification to "none".
  Result r = evaluateOk(rs, R"({"entity": "Order", "operation": "create", "actor": {"roles": ["approver"]},
                              "resolutions": [{"rule": "e.accept", "type": "accept-risk", "justification": "ok"}]})");
  EXPECT_EQ(findingsDump(r), "e.accept E-ACCEPT accepted accept-risk\n");
  EXPECT_EQ(r.decision, "allow");
}

}  // namespace
