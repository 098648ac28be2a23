// The shape checks of an evaluation request and the errors Evaluate returns
// before any rule runs.

#include <gtest/gtest.h>

#include <string>

#include "fixture.h"

namespace {

using namespace evaltest;

// A value of `levels` nested lists ([[...]]) or objects ({"a": {"a": {}}}).
std::string nested(int levels, bool lists) {
  // Each level is one bracket pair, so nested(2, true) is [[]], with an empty list innermost. Zero
  // levels give an empty text, which is no JSON value.
  if (lists) return std::string(levels, '[') + std::string(levels, ']');
  std::string s;
  // The loop starts at 1 because the innermost {} is a level of its own: nested(3, false) writes
  // two prefixes and then {}, which makes three objects. The closing loop needs the same bounds
  // for the braces to balance. Zero levels give {} just as one does.
  for (int i = 1; i < levels; ++i) s += "{\"a\": ";
  s += "{}";
  for (int i = 1; i < levels; ++i) s += "}";
  return s;
}

// Rows with two faults pin which one is reported: {} lacks both names and reports 'entity', and a
// view with a bad component and a bad screen reports the screen. Depth counts the member's own
// value as the first level, so {"a": ...} around 63 lists is 64 deep and passes, while around 64
// lists it is 65 and fails.
TEST(EvaluateRequest, ProblemsInCheckOrder) {
  const std::string deep64 = nested(64, true), deep65 = nested(65, true);
  struct Case {
    std::string request;
    // Empty when the request is accepted. The text stands without the "quorvane: " prefix, which
    // the errors of Evaluate carry.
    std::string problem;
  } cases[] = {
      {"[]", "a request is an object"},
      {"null", "a request is an object"},
      {R"({})", "'entity' must be a string"},
      {R"({"operation": "create"})", "'entity' must be a string"},
      {R"({"entity": 1, "operation": "create"})", "'entity' must be a string"},
      {R"({"entity": "E"})", "'operation' must be a string"},
      {R"({"entity": "E", "operation": "c"})", ""},
      {R"({"entity": "E", "operation": "c", "data": null, "original": null, "actor": null, "ctx": null,
           "view": null, "resolutions": null, "trigger": null, "locale": null, "other": 1})",
       ""},
      {R"({"entity": "E", "operation": "c", "data": []})", "'data' must be an object"},
      {R"({"entity": "E", "operation": "c", "original": "x"})", "'original' must be an object"},
      {R"({"entity": "E", "operation": "c", "actor": 1})", "'actor' must be an object"},
      {R"({"entity": "E", "operation": "c", "ctx": true})", "'ctx' must be an object"},
      {R"({"entity": "E", "operation": "c", "view": []})", "'view' must be an object"},
      {R"({"entity": "E", "operation": "c", "resolutions": {}})", "'resolutions' must be a list"},
      {R"({"entity": "E", "operation": "c", "trigger": 1})", "'trigger' must be a string"},
      {R"({"entity": "E", "operation": "c", "locale": []})", "'locale' must be a string"},
      {R"({"entity": "E", "operation": "c", "data": {"a": )" + deep64 + "}}", "'data' is nested more than 64 deep"},
      {R"({"entity": "E", "operation": "c", "data": {"a": )" + nested(63, true) + "}}", ""},
      {R"({"entity": "E", "operation": "c", "ctx": )" + nested(64, false) + "}", ""},
      {R"({"entity": "E", "operation": "c", "ctx": )" + nested(65, false) + "}", "'ctx' is nested more than 64 deep"},
      {R"({"entity": "E", "operation": "c", "original": {"x": )" + deep65 + "}}",
       "'original' is nested more than 64 deep"},
      // Kinds come before depth.
      {R"({"entity": "E", "operation": "c", "data": {"a": )" + deep65 + R"(}, "actor": 1})",
       "'actor' must be an object"},
      {R"({"entity": "E", "operation": "c", "actor": {"roles": "admin"}})", "'actor.roles' must be a list of strings"},
      {R"({"entity": "E", "operation": "c", "actor": {"roles": ["a", 1]}})", "'actor.roles' must be a list of strings"},
      {R"({"entity": "E", "operation": "c", "actor": {"roles": null}})", ""},
      {R"({"entity": "E", "operation": "c", "view": {"page": 1}})", "'view.page' must be a string"},
      {R"({"entity": "E", "operation": "c", "view": {"component": [], "screen": 2}})",
       "'view.screen' must be a string"},
      {R"({"entity": "E", "operation": "c", "view": {"section": null, "other": 1}})", ""},
      {R"({"entity": "E", "operation": "c", "resolutions": [{"rule": "r", "type": "acknowledge"}, 1]})",
       "a resolution is an object with a string 'rule' and 'type' and an optional string 'justification'"},
      {R"({"entity": "E", "operation": "c", "resolutions": [{"rule": "r"}]})",
       "a resolution is an object with a string 'rule' and 'type' and an optional string 'justification'"},
      {R"({"entity": "E", "operation": "c", "resolutions": [{"rule": "r", "type": "t", "justification": 1}]})",
       "a resolution is an object with a string 'rule' and 'type' and an optional string 'justification'"},
      {R"({"entity": "E", "operation": "c", "resolutions": [{"rule": "r", "type": "t", "justification": null}]})", ""},
  };
  for (const Case& c : cases) {
    // A failed row does not stop the others, and the request printed with it tells which row it
    // was. The deepest rows hold more than 64 levels as a whole, so normalizedJson has to let them
    // through for requestProblem to judge.
    EXPECT_EQ(requestProblem(normalizedJson(c.request)), c.problem) << c.request;
  }
}

TEST(EvaluateRequest, EvaluateReturnsRequestErrorsWithThePrefix) {
  // With no rules in the set, the error can't come from one.
  RuleSet rs = load("[]");
  StatusOr<Result> r = Evaluate(rs, normalizedJson("[]"), "", nullptr);
  // ASSERT rather than EXPECT, since the lines below read the status of a failed result.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().kind(), ErrorKind::Request);
  EXPECT_EQ(r.status().text(), "quorvane: a request is an object");
  // Gives back the bare problem, in the same words requestProblem uses in the table above.
  EXPECT_EQ(requestErrorMessage(r.status()), "a request is an object");
}

TEST(EvaluateRequest, ErrorsComeInTheirOrder) {
  // Only a server manifest is loaded, so asking for the client channel has to fail.
  RuleSet serverOnly = fromManifest(R"({"id": "s", "version": "", "checksum": "", "channel": "server",
                                        "rules": []})");
  // The channel's manifest first, then the request's shape.
  StatusOr<Result> r = Evaluate(serverOnly, normalizedJson("[]"), "client", nullptr);
  ASSERT_FALSE(r.ok());
  // The request is malformed too, so this text shows that the channel is looked up first.
  EXPECT_EQ(r.status().text(), "quorvane: ruleset s has no client manifest");
  // Channel names are matched by case: "Server" is refused as a name even though the set has a
  // server manifest, and with another message than a known channel without a manifest.
  r = Evaluate(serverOnly, normalizedJson("[]"), "Server", nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), "quorvane: \"Server\" is not a channel; a channel is server or client");

  // A manifest without a channel: a malformed request still reports itself.
  Object noChannel = normalizedJson(R"({"id": "x", "rules": [{"id": "r", "kind": "compute", "operations": ["c"],
                                                  "assign": [{"field": "/a", "value": 1}]}]})")
                         .asObject();
  // Kept in a variable because its data is read again after the call. Its operation is the one
  // rule r lists, so the rule would have a reason to run.
  Value request = normalizedJson(R"({"entity": "E", "operation": "c", "data": {}})");
  // Two faults at once, no operation in the request and no channel in the manifest: the request's
  // is the one reported.
  r = evaluateCompiled(*compileManifestAnew(noChannel), normalizedJson(R"({"entity": "E"})"), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), "quorvane: 'operation' must be a string");
  r = evaluateCompiled(*compileManifestAnew(noChannel), request, nullptr);
  ASSERT_FALSE(r.ok());
  // Plain, not Request: the fault lies in the manifest, and the kind lets a caller tell the two
  // apart.
  EXPECT_EQ(r.status().kind(), ErrorKind::Plain);
  EXPECT_EQ(r.status().text(), "quorvane: the manifest does not state its channel");
  // Had rule r run before the channel check, its assign to /a could show here as a member "a" of
  // 1.
  EXPECT_EQ(written(request.asObject().get("data")), "{}\n") << "no rule may have run";
}

}  // namespace
