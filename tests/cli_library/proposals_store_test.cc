// The reading side of the proposals store: ids, the list and its order, and
// the diff that `proposals show` takes of a file the proposal replaces.
#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/proposals/command.h"
#include "cli_test_util.h"
#include "proposals/store.h"
#include "temp_dir.h"

namespace quor {
namespace {

TEST(CliProposalsStoreTest, ValidIDs) {
  EXPECT_TRUE(proposals::ValidID(std::string(80, 'a')));
  EXPECT_FALSE(proposals::ValidID(std::string(81, 'a')));
  for (const char* ok : {"derive-orders", "0.a_b-c", "x"}) EXPECT_TRUE(proposals::ValidID(ok)) << ok;
  for (const char* bad : {"", "a..b", "Abc", "-a", ".a", "a/b", "a b"}) EXPECT_FALSE(proposals::ValidID(bad)) << bad;
}

TEST(CliProposalsStoreTest, ListFiltersAndOrders) {
  quortest::TempDir t;
  proposals::Store store{t.at("proposals"), t.path(), ""};
  // No directory yet: an empty list.
  auto none = store.List("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto put = [&](const std::string& id, const std::string& json) {
    t.write("proposals/" + id + "/proposal.json", json);
  };
  put("b-same", R"({"id":"b-same","status":"pending","created":"2025-03-01T10:00:00Z"})");
  put("a-same", R"({"id":"a-same","status":"invalid","created":"2025-03-01T11:00:00+01:00"})");
  put("late", R"({"ID":"late","STATUS":"pending","created":"2025-03-02T00:00:00Z","unknown":{"x":1}})");
  put("early", R"({"id":"early","status":"accepted","created":"2024-12-31T23:59:59.5Z","decided":null})");
  put("untimed", R"({"id":"untimed","status":"pending"})");
  put("wrong-type", R"({"id":"wrong-type","status":"pending","files":{}})");
  put("bad-time", R"({"id":"bad-time","status":"pending","created":"2025-02-30T00:00:00Z"})");
  put("not-json", "{");
  put("Upper", R"({"id":"Upper","status":"pending"})");
  t.write("proposals/file-entry", "{}");

  auto all = store.List("");
  ASSERT_TRUE(all.ok()) << all.status().text();
  std::vector<std::string> ids;
  for (const auto& p : *all) ids.push_back(p.ID);
  // Later first; the same instant (10:00Z written two ways) by id.
  EXPECT_EQ(ids, (std::vector<std::string>{"late", "a-same", "b-same", "early", "untimed"}));

  auto pending = store.List("pending");
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending->size(), 3u);
  EXPECT_TRUE(store.List("PENDING")->empty());

  EXPECT_EQ(store.Get("Upper").status().text(), "no proposal \"Upper\"");
  EXPECT_EQ(store.Get("gone").status().text(), "no proposal \"gone\" in " + t.at("proposals"));
  EXPECT_EQ(store.Get("wrong-type").status().text(),
            "proposal wrong-type: files: expected a list of objects, got an object");
  EXPECT_EQ(store.Get("bad-time").status().text(),
            "proposal bad-time: created: \"2025-02-30T00:00:00Z\" is not an RFC 3339 date-time (day out of range)");
  EXPECT_EQ(store.Get("not-json").status().text(), "proposal not-json: proposal.json is truncated");
  EXPECT_EQ(store.Get("late")->Created.text, "2025-03-02T00:00:00Z");
}

// While `proposals show --diff` runs, another thread keeps swapping the
// file the proposal replaces for a link to a file outside the project:
// the diff is taken against the project's file or against nothing, never
// against what lies outside.
TEST(CliProposalsStoreTest, ShowDiffNeverReadsThroughANameSwappedForALink) {
  quortest::TempDir t;
  t.write("project/rules/a.ruleset.yaml", "inside\n");
  t.write("outside/secret.ruleset.yaml", "secret\n");
  t.link(t.at("outside/secret.ruleset.yaml"), "project/rules/swap");
  proposals::Store store{t.at("project/.quor/proposals"), t.at("project"), ""};
  proposals::Proposal p;
  p.ID = "change";
  p.Title = "change";
  p.Origin = "mcp";
  ASSERT_TRUE(store.Create(p, {{"rules/a.ruleset.yaml", "proposed\n"}}).ok());

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string file = t.at("project/rules/a.ruleset.yaml"), link = t.at("project/rules/swap");
    while (!stop.load()) ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  int shown = 0, leaked = 0, inside = 0;
  while (std::chrono::steady_clock::now() < until) {
    quortest::TestCli tc;
    cli::showProposal(tc.cli, store, "change", true, false);
    const std::string out = tc.out->str();
    ++shown;
    if (out.find("secret") != std::string::npos) ++leaked;
    if (out.find("- inside") != std::string::npos) ++inside;
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(leaked, 0) << "of " << shown;
  EXPECT_GT(inside, 0);  // the project's own file was still read
}

}  // namespace
}  // namespace quor
