// Compiling rulesets end to end: a document becomes a RuleSet whose bundle is
// byte-exact against an expected file, the bundle and its manifests read back
// into RuleSets, and unusable bundles and manifests are refused with their
// problems.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../support/json_text.h"
#include "../support/support.h"
#include "quorvane/json/json.h"
#include "quorvane/ruleset/manifest.h"
#include "quorvane/ruleset/ruleset.h"

namespace {

using namespace quorvane;

// The fixtures next to this file (QUOR_TESTS_DIR when it is set).
std::string testdata(const std::string& name) {
  // A directory that is set takes precedence over the path of this source file.
  std::string dir = quortest::testsDir();
  if (dir.empty()) {
    std::string self = __FILE__;
    // Without a setting, tests/ruleset/load_test.cc gives tests/ruleset/.., so both ways end at
    // the tests directory and share the last line.
    dir = self.substr(0, self.rfind('/')) + "/..";
  }
  return dir + "/ruleset/testdata/" + name;
}

// A failure is recorded without stopping the test, and an absent Value is returned; the caller
// goes on and has to notice an unusable document itself.
Value readJSON(const std::string& path) {
  std::optional<std::string> text = quortest::readFile(path);
  EXPECT_TRUE(text.has_value()) << "cannot read " << path;
  if (!text) return Value();
  StatusOr<Value> v = ParseJSON(*text);
  EXPECT_TRUE(v.ok()) << path << ": " << v.status().text();
  return v.ok() ? *v : Value();
}

using quortest::json;

// The way bundles and manifests are written to files: indented, one final
// line feed.
std::string written(const Value& v) {
  // The line feed is part of the comparison, since the expected files are compared byte for byte.
  // A value that cannot be written records a failure and gives an empty text.
  StatusOr<std::string> text = MarshalIndent(v, "  ");
  EXPECT_TRUE(text.ok()) << text.status().text();
  return text.ok() ? *text + "\n" : std::string();
}

// Schema files come from the testdata folder.
Loading fileLoading() {
  Loading l;
  l.schemas = [](std::string_view file) -> StatusOr<Value> {
    std::optional<std::string> text = quortest::readFile(testdata(std::string(file)));
    // A file that cannot be read counts as not found, not as a loader error.
    if (!text) return Value();
    return ParseJSON(*text);
  };
  return l;
}

// "CODE: message" of each problem of a LoadError, or "error: <text>".
std::string failure(const Status& s) {
  // The order matters: an ok status has no error to read, and the problem list is read only for
  // the Load kind. Several problems are joined with "; " on one line, with the rule after the code
  // when there is one.
  if (s.ok()) return "ok";
  if (s.kind() != ErrorKind::Load) return "error: " + s.text();
  std::string out;
  for (const Problem& p : s.error()->problems) {
    if (!out.empty()) out += "; ";
    out += p.code + (p.rule.empty() ? "" : " " + p.rule) + ": " + p.message;
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Each test gets its own freshly loaded ruleset, so slots or values touched in one test cannot
// affect another. The optional stays empty until SetUp has succeeded.
class LoadBundles : public ::testing::Test {
 protected:
  void SetUp() override {
    StatusOr<RuleSet> rs = Load(readJSON(testdata("shop.ruleset.json")), fileLoading());
    // A fatal failure in SetUp keeps the test body from running, which is why loaded() can read
    // the optional without a check.
    ASSERT_TRUE(rs.ok()) << rs.status().text();
    loaded_.emplace(*rs);
    std::optional<std::string> want = quortest::readFile(testdata("shop.bundle.json"));
    ASSERT_TRUE(want.has_value());
    expected_ = *want;
  }
  const RuleSet& loaded() const { return *loaded_; }

  std::optional<RuleSet> loaded_;
  std::string expected_;
};

TEST_F(LoadBundles, LoadWritesTheExpectedBundle) {
  EXPECT_EQ(written(loaded().Bundle()), expected_);
  EXPECT_EQ(loaded().ID(), "shop.orders");
  EXPECT_EQ(loaded().Version(), "1.2.0");
  EXPECT_EQ(loaded().Checksum(), loaded().Resolved().str("checksum"));
  EXPECT_EQ(joined(loaded().Channels()), "client server");
  // Two different orders: Channels() lists the names alphabetically, while the manifests object
  // keeps server first, as in the bundle.
  EXPECT_EQ(joined(loaded().Manifests().Keys()), "server client");
}

TEST_F(LoadBundles, ManifestsShareTheResolvedRules) {
  // The comparisons below use identity(), which tells a shared value from an equal copy, so they
  // fail if a manifest starts to copy its rules or messages.
  const Object& resolved = loaded().Resolved();
  StatusOr<Object> server = loaded().Manifest("");
  StatusOr<Object> client = loaded().Manifest("client");
  ASSERT_TRUE(server.ok() && client.ok());
  EXPECT_TRUE(server->sameAs(loaded().Manifests().obj("server")));
  // The server manifest takes over the complete list, so the list itself is shared. For the client
  // only the rule object inside its list is compared.
  EXPECT_EQ(server->get("rules").identity(), resolved.get("rules").identity());
  EXPECT_EQ(server->get("messages").identity(), resolved.get("messages").identity());
  // The client's first rule is the resolved ruleset's first rule object.
  EXPECT_EQ(client->list("rules")[0].identity(), resolved.list("rules")[0].identity());
  // The client manifest carries the checksum of the resolved ruleset, not one of its own content.
  EXPECT_EQ(client->get("checksum").asString(), resolved.str("checksum"));
}

TEST_F(LoadBundles, TheBundleReadsBackUnchanged) {
  StatusOr<RuleSet> back = FromBundle(json(expected_));
  ASSERT_TRUE(back.ok()) << back.status().text();
  EXPECT_EQ(written(back->Bundle()), expected_);
  // A bundle holds manifests but not the resolved ruleset, so that is absent after reading; the
  // checksum survives because the manifests carry it.
  EXPECT_TRUE(back->Resolved().absent());
  EXPECT_EQ(back->Checksum(), loaded().Checksum());
  EXPECT_EQ(joined(back->Channels()), "client server");
}

TEST_F(LoadBundles, OneManifestReadsBackUnderItsChannel) {
  // The manifest is cut out of the expected file, so this does not depend on what Bundle()
  // returns.
  Value client = json(expected_).asObject().obj("manifests").get("client");
  StatusOr<RuleSet> rs = FromManifest(client);
  ASSERT_TRUE(rs.ok()) << rs.status().text();
  EXPECT_EQ(joined(rs->Channels()), "client");
  EXPECT_EQ(rs->ID(), "shop.orders");
  StatusOr<Object> m = rs->Manifest("");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(written(*m), written(client));
  // A valid channel that this ruleset lacks and a name that is no channel at all give different
  // errors. Names are case-sensitive, so "Server" falls under the second.
  EXPECT_EQ(rs->Manifest("server").status().text(), "quorvane: ruleset shop.orders has no server manifest");
  EXPECT_EQ(rs->Manifest("Server").status().text(),
            "quorvane: \"Server\" is not a channel; a channel is server or client");
  // Its bundle holds the one manifest, which a bundle reader refuses.
  Object bundle = rs->Bundle();
  // Bundle() also works for a ruleset with a single manifest, but its result cannot be read back
  // by FromBundle(), which requires both.
  EXPECT_EQ(joined(bundle.obj("manifests").Keys()), "client");
  EXPECT_EQ(failure(FromBundle(bundle).status()), "BUNDLE_INVALID: the bundle has no usable server manifest");
}

TEST_F(LoadBundles, CompiledSlotsAreSharedByCopies) {
  // Copied before any slot is asked for, so the shared slot below cannot be something that was
  // merely copied along later.
  RuleSet copy = loaded();
  StatusOr<Object> client = loaded().Manifest("client");
  ASSERT_TRUE(client.ok());
  // The slot is a place to fill, found by the manifest object: the pointer is set while what it
  // points to is still null.
  auto* slot = loaded().compiledSlot(*client);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  EXPECT_EQ(copy.compiledSlot(*client), slot);
  // Each manifest has a slot of its own, and an object that is not one of the manifests has none.
  EXPECT_NE(loaded().compiledSlot(*loaded().Manifest("server")), slot);
  EXPECT_EQ(loaded().compiledSlot(Object::New()), nullptr);
}

// A usable manifest of a channel, with extra members text (may repeat one).
std::string manifestText(std::string_view channel, std::string_view extra = {}) {
  // These five members are all that a usable manifest needs. The object stays open so that `extra`
  // can override one of them, such as "rules":{} for a list of the wrong type.
  std::string t =
      R"({"id":"m","version":"1.0.0","checksum":"c","channel":")" + std::string(channel) + R"(","rules":[])";
  if (!extra.empty()) t += "," + std::string(extra);
  return t + "}";
}

// The format is pasted in as raw JSON, so a string needs its own quotes: "1.0" without them is a
// number. The id top differs from the m of the manifests to show which one is used.
std::string bundleText(std::string_view format, std::string_view manifests) {
  return R"({"quorvaneBundle":)" + std::string(format) + R"(,"id":"top","manifests":)" + std::string(manifests) + "}";
}

TEST(LoadReaders, BundlesAreCheckedForFormatAndBothManifests) {
  const std::string both = "{\"server\":" + manifestText("server") + ",\"client\":" + manifestText("client") + "}";
  // The format is checked first, then the server manifest, then the client one, and the first
  // failure is the only one reported: {} lacks both manifests but names the server. A minor
  // version is required, so "1" is refused, while "1.x" passes, and "10.0.0" is not taken for 1. A
  // manifest also has to stand under its own channel.
  struct Case {
    std::string bundle;
    std::string want;
  } cases[] = {
      {bundleText(R"("1.0.0")", both), "ok"},
      {bundleText(R"("1.7")", both), "ok"},
      {bundleText(R"("1.x")", both), "ok"},
      {bundleText(R"("2.0.0")", both), "BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle"},
      {bundleText(R"("10.0.0")", both), "BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle"},
      {bundleText(R"("1")", both), "BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle"},
      {bundleText("1.0", both), "BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle"},
      {"[]", "BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle"},
      {"null", "BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle"},
      {R"({"manifests":{}})", "BUNDLE_UNSUPPORTED: not a Quorvane 1.x bundle"},
      {bundleText(R"("1.0.0")", "{}"), "BUNDLE_INVALID: the bundle has no usable server manifest"},
      {bundleText(R"("1.0.0")", "[1]"), "BUNDLE_INVALID: the bundle has no usable server manifest"},
      {bundleText(R"("1.0.0")", "{\"server\":" + manifestText("server") + "}"),
       "BUNDLE_INVALID: the bundle has no usable client manifest"},
      {bundleText(R"("1.0.0")",
                  "{\"server\":" + manifestText("client") + ",\"client\":" + manifestText("client") + "}"),
       "BUNDLE_INVALID: the bundle has no usable server manifest"},
      {bundleText(R"("1.0.0")",
                  "{\"server\":" + manifestText("server") + ",\"client\":" + manifestText("server") + "}"),
       "BUNDLE_INVALID: the bundle has no usable client manifest"},
      {bundleText(R"("1.0.0")", "{\"server\":" + manifestText("server", R"("rules":{})") +
                                    ",\"client\":" + manifestText("client") + "}"),
       "BUNDLE_INVALID: the bundle has no usable server manifest"},
      {bundleText(R"("1.0.0")", "{\"server\":" + manifestText("server") +
                                    ",\"client\":" + manifestText("client", R"("version":1)") + "}"),
       "BUNDLE_INVALID: the bundle has no usable client manifest"},
  };
  for (const Case& c : cases) {
    StatusOr<RuleSet> rs = FromBundle(json(c.bundle));
    EXPECT_EQ(failure(rs.status()), c.want) << c.bundle;
    // The id is read only from a bundle that was accepted.
    if (rs.ok()) {
      EXPECT_EQ(rs->ID(), "m") << "identity comes from the server manifest";
    }
  }
  // A value outside the model is the normalizer's plain error.
  Object bad = Object::New();
  // NumberText keeps the digits as given, so the number is first judged by the normalizer. As
  // 1e999 is no supported format either, its error shows that normalizing comes before the format
  // check.
  bad.Set("quorvaneBundle", Value::NumberText("1e999"));
  EXPECT_EQ(failure(FromBundle(Value(bad)).status()),
            "error: quorvane: the number 1e999 is outside the range of a double");
}

TEST(LoadReaders, ManifestsMustBeUsable) {
  // Only the required members are checked: functions, operators and params may have a wrong type
  // without making the manifest unusable. A null rules or checksum is refused like a missing one.
  struct Case {
    std::string manifest;
    std::string want;
  } cases[] = {
      {R"({"id":"","version":"","checksum":"","channel":"client","rules":[]})", "ok"},
      {manifestText("server", R"("functions":7,"operators":"x","params":[])"), "ok"},
      {"{}", "MANIFEST_INVALID: not a usable Quorvane manifest"},
      {"[]", "MANIFEST_INVALID: not a usable Quorvane manifest"},
      {manifestText("Server"), "MANIFEST_INVALID: not a usable Quorvane manifest"},
      {manifestText("client", R"("rules":null)"), "MANIFEST_INVALID: not a usable Quorvane manifest"},
      {manifestText("client", R"("checksum":null)"), "MANIFEST_INVALID: not a usable Quorvane manifest"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(FromManifest(json(c.manifest)).status()), c.want) << c.manifest;
  // The RuleSet keeps the value it was read from when it is normalized
  // already, not a copy of it; a value that normalizing changes is left as
  // it was, and only the changed part is new.
  Value v = json(manifestText("server"));
  StatusOr<RuleSet> rs = FromManifest(v);
  ASSERT_TRUE(rs.ok());
  EXPECT_EQ(rs->Manifests().get("server").identity(), v.identity());
  // Only 1.50 needs to change, to 1.5. The objects that contain it, from limit up to the manifest,
  // have to be new, while messages lies outside that path and stays shared. The variable hides the
  // function written() in this test.
  Value written = json(manifestText("server", R"("params":{"limit":{"value":1.50}},"messages":{"en":{}})"));
  StatusOr<RuleSet> normalized = FromManifest(written);
  ASSERT_TRUE(normalized.ok());
  const Object kept = normalized->Manifests().obj("server");
  EXPECT_NE(Value(kept).identity(), written.identity());
  EXPECT_EQ(kept.obj("params").obj("limit").get("value").numberText(), "1.5");
  EXPECT_EQ(written.asObject().obj("params").obj("limit").get("value").numberText(), "1.50");
  EXPECT_EQ(kept.get("messages").identity(), written.asObject().get("messages").identity());
}

TEST(LoadReaders, MissingOperatorsAcrossManifests) {
  // The 7 in the server list is no operator name and is skipped. Both lists together need x-a,
  // x-b, x-c and x-d, with x-a named twice.
  StatusOr<RuleSet> rs = FromBundle(json(
      bundleText(R"("1.0.0")", "{\"server\":" + manifestText("server", R"("operators":["x-b","x-a",7,"x-c"])") +
                                   ",\"client\":" + manifestText("client", R"("operators":["x-a","x-d"])") + "}")));
  ASSERT_TRUE(rs.ok()) << rs.status().text();
  using HostOps = std::map<std::string, std::function<int()>, std::less<>>;
  // x-a has an entry with an empty function, which counts as missing just like no entry.
  HostOps ops = {{"x-b", [] { return 1; }}, {"x-a", nullptr}};
  // x-b is the one usable operator, so three remain, sorted by name across the two manifests and
  // without the duplicate x-a.
  EXPECT_EQ(joined(rs->MissingOperators(&ops)), "x-a x-c x-d");
  // The cast gives the null pointer a map type to work with; a null map means that the host has no
  // operators.
  EXPECT_EQ(joined(rs->MissingOperators(static_cast<const HostOps*>(nullptr))), "x-a x-b x-c x-d");
  // A predicate may be passed in place of a map and is asked by name.
  EXPECT_EQ(joined(rs->MissingOperators([](std::string_view) { return true; })), "");
  // A manifest whose operators member is no list needs none.
  StatusOr<RuleSet> odd = FromManifest(json(manifestText("server", R"("operators":{"x-a":1})")));
  ASSERT_TRUE(odd.ok());
  EXPECT_TRUE(odd->MissingOperators(static_cast<const HostOps*>(nullptr)).empty());
}

TEST(LoadErrors, LoadFailsWithoutBuildingAnything) {
  // Not a JSON value: the normalizer's plain error.
  Object doc = json(R"({"quorvane":"1.0.0"})").asObject();
  doc.Set("x-n", Value::NumberText("1e999"));
  EXPECT_EQ(failure(Load(Value(doc), Loading{}).status()),
            "error: quorvane: the number 1e999 is outside the range of a double");
  // Resolution's one problem.
  std::string child = R"({"quorvane":"1.0.0","kind":"RuleSet",)"
                      R"("metadata":{"id":"child","version":"1.0.0","title":"T"},)"
                      R"("scope":[{"level":"org","id":"acme"}],"rules":[],)"
                      R"("extends":[{"ruleset":"root","version":"^1.0.0"}]})";
  // An empty Loading supplies no parents, so any "extends" fails here, and the message names the
  // child and the parent it asked for.
  EXPECT_EQ(failure(Load(json(child), Loading{}).status()), "EXTENDS_NOT_FOUND: child: parent root not found");
  // A document of the wrong shape: the schema problems, as a LoadError.
  StatusOr<RuleSet> shape = Load(json("[]"), Loading{});
  // A fatal check, because the lines below read the error of the status. The wording of the shape
  // problems is not fixed here, only that there is at least one.
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(shape.status().kind(), ErrorKind::Load);
  EXPECT_FALSE(shape.status().error()->problems.empty());
}

}  // namespace
