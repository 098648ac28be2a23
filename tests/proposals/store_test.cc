// The proposals store on disk: confinement of proposed paths, creating,
// reading, accepting and rejecting proposals in temporary projects.
#include "proposals/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "cli/proposals/open_store.h"
#include "failing_disk.h"
#include "open_file_limit.h"
#include "signal_child.h"
#include "support.h"
#include "temp_dir.h"

namespace quor {
namespace {

using proposals::Contents;
using proposals::Proposal;
using proposals::Store;
using quortest::FailingDisk;

// A project with a rules directory and the store in .quor/proposals.
struct Project {
  quortest::TempDir t;
  Store store{t.at(".quor/proposals"), t.path(), t.at("rules")};

  std::string read(const std::string& rel) const { return quortest::readFile(t.at(rel)).value_or("<missing>"); }
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(t.at(rel).c_str(), &st) == 0;
  }
  // The names in a directory that end with ".tmp" (left-over temporary files).
  std::vector<std::string> temps(const std::string& rel) const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(t.at(rel).c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name).ends_with(".tmp")) out.emplace_back(e->d_name);
      }
      ::closedir(d);
    }
    return out;
  }
};

std::string err(const quorvane::Status& s) { return s.ok() ? "ok" : s.text(); }

template <class T>
std::string err(const quorvane::StatusOr<T>& s) {
  return err(s.status());
}

Proposal named(const std::string& id) {
  Proposal p;
  p.ID = id;
  p.Title = "Orders <limits> & more";
  p.Origin = "mcp";
  return p;
}

TEST(ProposalsTargetWithinTest, RefusesPathsThatLeaveTheProject) {
  quortest::TempDir t;
  t.mkdir("proj/rules");
  t.mkdir("outside");
  t.link(t.at("outside"), "proj/rules/out");
  t.link("../rules", "proj/rules/inner");  // stays inside
  const std::string root = t.at("proj");
  struct Case {
    std::string rel, want;
  } cases[] = {
      {"", "\"\": a proposed path must be relative to the project"},
      // The C string would stop at the NUL and name rules/run.sh.
      {std::string("rules/run.sh\0.ruleset.yaml", 26),
       "\"rules/run.sh\\x00.ruleset.yaml\": a proposed path must be relative to the project"},
      // "\\" separates segments as "/" does.
      {"rules\\..\\..\\x", "\"rules\\\\..\\\\..\\\\x\" leaves the project"},
      {"rules\\b\\..\\a.ruleset.yaml", root + "/rules/a.ruleset.yaml"},
      {"/etc/x.ruleset.yaml", "\"/etc/x.ruleset.yaml\": a proposed path must be relative to the project"},
      {"\\x.ruleset.yaml", "\"\\\\x.ruleset.yaml\": a proposed path must be relative to the project"},
      {"..", "\"..\" leaves the project"},
      {"rules/../../x.ruleset.yaml", "\"rules/../../x.ruleset.yaml\" leaves the project"},
      {"rules/out/x.ruleset.yaml", "\"rules/out/x.ruleset.yaml\" resolves outside the project"},
      {"rules/out/new/dir/x.ruleset.yaml", "\"rules/out/new/dir/x.ruleset.yaml\" resolves outside the project"},
      {"rules/out", "\"rules/out\" resolves outside the project"},
      {"rules/new/dir/x.ruleset.yaml", root + "/rules/new/dir/x.ruleset.yaml"},
      {"rules/x/../a.ruleset.yaml", root + "/rules/a.ruleset.yaml"},
      {"rules/inner/a.ruleset.yaml", root + "/rules/inner/a.ruleset.yaml"},
  };
  for (const Case& c : cases) {
    auto got = proposals::TargetWithin(root, c.rel);
    EXPECT_EQ(got.ok() ? *got : got.status().text(), c.want) << c.rel;
  }
}

TEST(ProposalsStoreTest, AllowedKeepsProposalsToRulesetsUnderTheRulesDirectory) {
  quortest::TempDir t;
  // The proposals directory configured inside the rules directory.
  Store s{t.at("rules/.review"), t.path(), t.at("rules")};
  Store plain{t.at("rules/review"), t.path(), ""};
  struct Case {
    const Store& store;
    std::string rel, want;
  } cases[] = {
      {s, "rules/.local/a.ruleset.yaml",
       "\"rules/.local/a.ruleset.yaml\": a proposal may not write hidden files or directories"},
      {s, "rules/A.RULESET.YML", t.at("rules/A.RULESET.YML")},
      {s, "rules/order.schema.json", t.at("rules/order.schema.json")},
      {s, "rules/a.yaml",
       "\"rules/a.yaml\": a proposal may contain only *.ruleset.yaml, *.ruleset.yml, *.ruleset.json and "
       "*.schema.json files"},
      {s, "docs/a.ruleset.yaml",
       "\"docs/a.ruleset.yaml\": a proposal may only write under the rules directory (" + t.at("rules") + ")"},
      {plain, "rules/review/x/a.ruleset.yaml", "\"rules/review/x/a.ruleset.yaml\" is inside the proposals directory"},
      {plain, "rules/reviewed.ruleset.yaml", t.at("rules/reviewed.ruleset.yaml")},
  };
  for (const Case& c : cases) {
    auto got = c.store.AllowedTarget(c.rel);
    EXPECT_EQ(got.ok() ? *got : got.status().text(), c.want) << c.rel;
  }
}

TEST(ProposalsStoreTest, CreateStoresRecordAndCopiesAndReadsBack) {
  Project p;
  p.t.write("rules/a.ruleset.yaml", "old\n");
  Proposal in = named("mcp-orders");
  in.Rationale = "because";
  in.Files = {{"rules/x/../a.ruleset.yaml", "", {"SCHEMA_INVALID:  bad"}, {}},
              {"rules/b.schema.json", "", {}, {"a note"}}};
  Contents files{{"rules/x/../a.ruleset.yaml", "new\n"}, {"rules/b.schema.json", "{}"}};
  ASSERT_EQ(err(p.store.CreateNew(in, files)), "ok");

  EXPECT_EQ(in.Status, "invalid");
  ASSERT_TRUE(in.Created.set());
  EXPECT_EQ(in.Created.text.size(), 20u);
  EXPECT_EQ(in.Created.text.back(), 'Z');
  // Files in byte order of the given paths ("rules/b" before "rules/x"),
  // cleaned; the hash of the old target.
  ASSERT_EQ(in.Files.size(), 2u);
  EXPECT_EQ(in.Files[0].Path, "rules/b.schema.json");
  EXPECT_EQ(in.Files[0].Before, "");
  EXPECT_EQ(in.Files[1].Path, "rules/a.ruleset.yaml");
  EXPECT_EQ(in.Files[1].Before, proposals::Hash("old\n"));
  EXPECT_EQ(proposals::Hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  EXPECT_EQ(p.read(".quor/proposals/mcp-orders/proposal.json"),
            "{\n"
            "  \"id\": \"mcp-orders\",\n"
            "  \"title\": \"Orders \\u003climits\\u003e \\u0026 more\",\n"
            "  \"status\": \"invalid\",\n"
            "  \"origin\": \"mcp\",\n"
            "  \"rationale\": \"because\",\n"
            "  \"created\": \"" +
                in.Created.text +
                "\",\n"
                "  \"files\": [\n"
                "    {\n"
                "      \"path\": \"rules/b.schema.json\",\n"
                "      \"before\": \"\",\n"
                "      \"notes\": [\n"
                "        \"a note\"\n"
                "      ]\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"rules/a.ruleset.yaml\",\n"
                "      \"before\": \"" +
                proposals::Hash("old\n") +
                "\",\n"
                "      \"problems\": [\n"
                "        \"SCHEMA_INVALID:  bad\"\n"
                "      ]\n"
                "    }\n"
                "  ]\n"
                "}\n");
  EXPECT_EQ(p.read(".quor/proposals/mcp-orders/files/rules/a.ruleset.yaml"), "new\n");
  EXPECT_EQ(p.read("rules/a.ruleset.yaml"), "old\n");  // proposing never touches the project

  auto back = p.store.Get("mcp-orders");
  ASSERT_EQ(err(back), "ok");
  EXPECT_EQ(back->Title, in.Title);
  EXPECT_EQ(back->Created.text, in.Created.text);
  EXPECT_EQ(back->Files[0].Notes, in.Files[0].Notes);
  EXPECT_EQ(back->Files[1].Problems, in.Files[1].Problems);
  EXPECT_EQ(*p.store.Content("mcp-orders", "rules/b.schema.json"), "{}");
  EXPECT_EQ(err(p.store.Content("mcp-orders", "../../../rules/a.ruleset.yaml")),
            "\"../../../rules/a.ruleset.yaml\" leaves the project");
}

TEST(ProposalsStoreTest, CreateRefusalsAndReplacement) {
  Project p;
  Contents one{{"rules/a.ruleset.yaml", "x"}};
  Proposal first = named("orders");
  ASSERT_EQ(err(p.store.CreateNew(first, one)), "ok");
  EXPECT_EQ(first.Status, "pending");

  Proposal again = named("orders");
  EXPECT_EQ(err(p.store.CreateNew(again, one)),
            "proposal orders exists; propose under a new id (a reviewed proposal is never replaced)");
  again.Created = proposals::Time::FromUnix(1740837909);
  ASSERT_EQ(err(p.store.Create(again, {{"rules/b.ruleset.yaml", "y"}})), "ok");
  EXPECT_EQ(again.Created.text, "2025-03-01T14:05:09Z");                        // the caller's time is kept
  EXPECT_FALSE(p.exists(".quor/proposals/orders/files/rules/a.ruleset.yaml"));  // the old copies went

  Proposal bad = named("Orders");
  EXPECT_EQ(err(p.store.Create(bad, one)),
            "proposal id \"Orders\": use lower-case letters, digits, '.', '_' and '-' (at most 80)");
  Proposal empty = named("empty");
  EXPECT_EQ(err(p.store.Create(empty, {})), "a proposal needs at least one file");
  Proposal twice = named("twice");
  EXPECT_EQ(err(p.store.Create(twice, {{"rules/a.ruleset.yaml", "1"}, {"rules/x/../a.ruleset.yaml", "2"}})),
            "\"rules/a.ruleset.yaml\" and \"rules/x/../a.ruleset.yaml\" name the same file");
  Proposal hidden = named("hidden");
  EXPECT_EQ(err(p.store.Create(hidden, {{"rules/.x.ruleset.yaml", "1"}})),
            "\"rules/.x.ruleset.yaml\": a proposal may not write hidden files or directories");
  EXPECT_FALSE(p.exists(".quor/proposals/hidden"));

  ASSERT_EQ(err(p.store.Reject("orders", "")), "ok");
  for (bool replace : {true, false}) {
    Proposal late = named("orders");
    quorvane::Status s = replace ? p.store.Create(late, one) : p.store.CreateNew(late, one);
    EXPECT_EQ(err(s), "proposal orders was already rejected; propose under a new id");
  }
}

TEST(ProposalsStoreTest, AcceptWritesFilesAndRecordsTheDecision) {
  Project p;
  p.t.write("rules/old.ruleset.yaml", "old\n");
  ::chmod(p.t.at("rules/old.ruleset.yaml").c_str(), 0640);
  Proposal in = named("two");
  ASSERT_EQ(err(p.store.Create(in, {{"rules/new/deep/a.ruleset.yaml", "a\n"}, {"rules/old.ruleset.yaml", "b\n"}})),
            "ok");
  auto done = p.store.Accept("two", false);
  ASSERT_EQ(err(done), "ok");
  EXPECT_EQ(done->Status, "accepted");
  ASSERT_TRUE(done->Decided.has_value());
  EXPECT_EQ(p.read("rules/new/deep/a.ruleset.yaml"), "a\n");
  EXPECT_EQ(p.read("rules/old.ruleset.yaml"), "b\n");
  struct stat st;
  ASSERT_EQ(::stat(p.t.at("rules/old.ruleset.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its permissions
  EXPECT_TRUE(p.temps("rules").empty());
  EXPECT_EQ(p.store.Get("two")->Status, "accepted");
  EXPECT_EQ(p.store.Get("two")->Created.text, in.Created.text);

  EXPECT_EQ(err(p.store.Accept("two", true)), "proposal two was already accepted");
  EXPECT_EQ(err(p.store.Reject("two", "late")), "proposal two was already accepted");
  EXPECT_EQ(err(p.store.Accept("../two", true)), "no proposal \"../two\"");
  EXPECT_EQ(err(p.store.Accept("gone", true)), "no proposal \"gone\" in " + p.store.Dir);
}

TEST(ProposalsStoreTest, AcceptRefusesChangedTargetsUnlessForced) {
  Project p;
  p.t.write("rules/replaced.ruleset.yaml", "before\n");
  Proposal in = named("c");
  ASSERT_EQ(err(p.store.Create(in, {{"rules/appeared.ruleset.yaml", "new\n"},
                                    {"rules/replaced.ruleset.yaml", "after\n"},
                                    {"rules/same.ruleset.yaml", "s\n"}})),
            "ok");
  p.t.write("rules/appeared.ruleset.yaml", "someone else\n");
  ASSERT_EQ(::unlink(p.t.at("rules/replaced.ruleset.yaml").c_str()), 0);

  std::vector<std::string> conflicts;
  auto refused = p.store.Accept("c", false, &conflicts);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().kind(), quorvane::ErrorKind::Conflict);
  EXPECT_EQ(refused.status().text(),
            "changed since the proposal was made: rules/appeared.ruleset.yaml, rules/replaced.ruleset.yaml (review "
            "them; --force overwrites)");
  EXPECT_EQ(conflicts, (std::vector<std::string>{"rules/appeared.ruleset.yaml", "rules/replaced.ruleset.yaml"}));
  EXPECT_FALSE(p.exists("rules/same.ruleset.yaml"));
  EXPECT_EQ(p.store.Get("c")->Status, "pending");

  ASSERT_EQ(err(p.store.Accept("c", true)), "ok");
  EXPECT_EQ(p.read("rules/appeared.ruleset.yaml"), "new\n");
  EXPECT_EQ(p.read("rules/replaced.ruleset.yaml"), "after\n");
}

TEST(ProposalsStoreTest, InvalidProposalsNeedForceAndMayBeRejected) {
  Project p;
  Proposal in = named("inv");
  in.Files = {{"rules/a.ruleset.yaml", "", {"READ: yaml: line 1: bad"}, {}}};
  ASSERT_EQ(err(p.store.Create(in, {{"rules/a.ruleset.yaml", "x"}})), "ok");
  EXPECT_EQ(err(p.store.Accept("inv", false)),
            "proposal inv does not pass check (see 'quor proposals show inv'); --force accepts it anyway");
  auto r = p.store.Reject("inv", "");
  ASSERT_EQ(err(r), "ok");
  EXPECT_EQ(r->Status, "rejected");
  const std::string json = p.read(".quor/proposals/inv/proposal.json");
  EXPECT_EQ(json.find("\"reason\""), std::string::npos);
  EXPECT_NE(json.find("\"decided\": \"" + r->Decided->text + "\""), std::string::npos);
  EXPECT_EQ(err(p.store.Reject("inv", "x")), "proposal inv was already rejected");
}

// A failure while writing leaves every project file as it was: the first
// file is not written when the second cannot be.
TEST(ProposalsStoreTest, AcceptWritesNothingWhenOneTargetCannotBeWritten) {
  Project p;
  p.t.write("rules/a.ruleset.yaml", "a0\n");
  Proposal in = named("half");
  ASSERT_EQ(err(p.store.Create(in, {{"rules/a.ruleset.yaml", "a1\n"}, {"rules/b.ruleset.yaml", "b1\n"}})), "ok");
  // The new file's target became a directory: a conflict, and even when
  // forced it is not written over.
  p.t.mkdir("rules/b.ruleset.yaml");
  EXPECT_EQ(p.store.Accept("half", false).status().kind(), quorvane::ErrorKind::Conflict);
  EXPECT_EQ(err(p.store.Accept("half", true)),
            p.t.at("rules/b.ruleset.yaml") + ": not a regular file; it is left as it is");
  EXPECT_EQ(p.read("rules/a.ruleset.yaml"), "a0\n");
  EXPECT_TRUE(p.temps("rules").empty());
  EXPECT_EQ(p.store.Get("half")->Status, "pending");
}

TEST(ProposalsStoreTest, AcceptNeverWritesOutsideTheProject) {
  Project p;
  Proposal in = named("out");
  ASSERT_EQ(err(p.store.Create(in, {{"rules/sub/a.ruleset.yaml", "a\n"}})), "ok");
  // After proposing, the directory is replaced by a link that leads out.
  quortest::TempDir elsewhere;
  p.t.link(elsewhere.path(), "rules/sub");
  EXPECT_EQ(err(p.store.Accept("out", true)), "\"rules/sub/a.ruleset.yaml\" resolves outside the project");
  EXPECT_FALSE(quortest::readFile(elsewhere.at("a.ruleset.yaml")).has_value());

  // A hand-edited record cannot name a path outside the rules either.
  p.t.write(".quor/proposals/edited/proposal.json",
            R"({"id": "../../evil", "status": "pending", "files": [{"path": "../x.ruleset.yaml", "before": ""}]})");
  EXPECT_EQ(err(p.store.Accept("edited", true)), "\"../x.ruleset.yaml\" leaves the project");
  EXPECT_EQ(err(p.store.Reject("edited", "no")), "ok");
  EXPECT_TRUE(p.exists(".quor/proposals/edited/proposal.json"));  // saved where it was read
  EXPECT_FALSE(p.exists("../evil"));
}

TEST(ProposalsStoreTest, AcceptRefusesARecordThatNamesOneFileTwice) {
  Project p;
  Proposal in = named("twice");
  ASSERT_EQ(err(p.store.Create(in, {{"rules/a.ruleset.yaml", "a\n"}})), "ok");
  // Edited by hand: the one file under a second name.
  std::string record = p.read(".quor/proposals/twice/proposal.json");
  const size_t at = record.find(R"("files": [)");
  ASSERT_NE(at, std::string::npos);
  record.insert(at + 10, R"({"path": "rules/x/../a.ruleset.yaml", "before": ""}, )");
  p.t.write(".quor/proposals/twice/proposal.json", record);
  for (bool force : {false, true}) {
    EXPECT_EQ(err(p.store.Accept("twice", force)),
              "\"rules/x/../a.ruleset.yaml\" and \"rules/a.ruleset.yaml\" name the same file");
  }
  EXPECT_FALSE(p.exists("rules/a.ruleset.yaml"));
  EXPECT_EQ(p.store.Get("twice")->Status, "pending");
}

// The store removes and replaces only what it made, and never takes a
// target it cannot read for a missing one.
TEST(ProposalsStoreTest, CreateNeverRemovesOrReplacesWhatItCannotRead) {
  // proposals.dir set to a source directory: an id that names one of its
  // directories does not remove it.
  quortest::TempDir t;
  t.write("src/main/important.txt", "keep\n");
  Store store{t.at("src"), t.path(), t.at("rules")};
  Proposal main = named("main");
  EXPECT_EQ(err(store.Create(main, {{"rules/a.ruleset.yaml", "x"}})),
            "proposal main: " + t.at("src/main") +
                " is not a proposal's directory (it holds \"important.txt\"); it is "
                "left as it is");
  EXPECT_EQ(quortest::readFile(t.at("src/main/important.txt")).value_or(""), "keep\n");
  t.write("src/plain", "a file\n");
  Proposal plain = named("plain");
  EXPECT_EQ(err(store.Create(plain, {{"rules/a.ruleset.yaml", "x"}})),
            "proposal plain: " + t.at("src/plain") +
                " is not a proposal's directory (it is not a directory); it is "
                "left as it is");

  // A record that is there but cannot be decoded (an accepted one, say,
  // damaged by hand) is refused, not replaced; so is one that is not a
  // regular file.
  Project p;
  p.t.write(".quor/proposals/done/proposal.json", "{\"id\": \"done\", \"status\": \"accepted\", \"files\": 7}");
  Proposal done = named("done");
  EXPECT_EQ(err(p.store.Create(done, {{"rules/a.ruleset.yaml", "x"}})),
            "proposal done exists but cannot be read: files: expected a list of objects, got a number");
  EXPECT_EQ(p.read(".quor/proposals/done/proposal.json"), "{\"id\": \"done\", \"status\": \"accepted\", \"files\": 7}");
  p.t.mkdir(".quor/proposals/odd/proposal.json");
  Proposal odd = named("odd");
  EXPECT_EQ(err(p.store.Create(odd, {{"rules/a.ruleset.yaml", "x"}})),
            "proposal odd exists but cannot be read: " + p.t.at(".quor/proposals/odd/proposal.json") +
                ": not a regular file");

  // What a failed creation leaves (copies without a record) is the store's
  // own and is replaced.
  p.t.write(".quor/proposals/left/files/rules/old.ruleset.yaml", "half\n");
  Proposal left = named("left");
  ASSERT_EQ(err(p.store.Create(left, {{"rules/a.ruleset.yaml", "x"}})), "ok");
  EXPECT_FALSE(p.exists(".quor/proposals/left/files/rules/old.ruleset.yaml"));

  // A target that exists but cannot be read gets no empty fingerprint: the
  // proposal is refused before anything is stored.
  p.t.mkdir("rules/dir.ruleset.yaml");
  Proposal unreadable = named("unreadable");
  EXPECT_EQ(err(p.store.Create(unreadable, {{"rules/dir.ruleset.yaml", "x"}})),
            "\"rules/dir.ruleset.yaml\" exists but cannot be read: " + p.t.at("rules/dir.ruleset.yaml") +
                ": not a regular file");
  EXPECT_FALSE(p.exists(".quor/proposals/unreadable"));
}

TEST(ProposalsStoreTest, AcceptTakesAnUnreadableTargetForAConflict) {
  Project p;
  Proposal in = named("new");
  ASSERT_EQ(err(p.store.Create(in, {{"rules/a.ruleset.yaml", "a\n"}})), "ok");
  ASSERT_EQ(in.Files[0].Before, "");
  // Something appeared at the target that cannot be read: not the missing
  // file the proposal was made for.
  p.t.mkdir("rules");
  ASSERT_EQ(::mkfifo(p.t.at("rules/a.ruleset.yaml").c_str(), 0644), 0);
  auto refused = p.store.Accept("new", false);
  EXPECT_EQ(refused.status().kind(), quorvane::ErrorKind::Conflict);
  EXPECT_EQ(err(refused),
            "changed since the proposal was made: rules/a.ruleset.yaml (review them; --force overwrites)");
  EXPECT_EQ(p.store.Get("new")->Status, "pending");
}

// Three files, two replacements and a new one in a new directory.
const Contents kThree{
    {"rules/a.ruleset.yaml", "a1\n"}, {"rules/new/c.ruleset.yaml", "c1\n"}, {"rules/sub/b.ruleset.yaml", "b1\n"}};

void proposeThree(Project& p) {
  p.t.write("rules/a.ruleset.yaml", "a0\n");
  p.t.write("rules/sub/b.ruleset.yaml", "b0\n");
  Proposal in = named("three");
  ASSERT_EQ(err(p.store.Create(in, kThree)), "ok");
}

// Whether the project is as proposeThree left it: rules/new, which the
// accept makes, is gone too.
void expectUntouched(const Project& p, const std::string& why) {
  EXPECT_EQ(p.read("rules/a.ruleset.yaml"), "a0\n") << why;
  EXPECT_EQ(p.read("rules/sub/b.ruleset.yaml"), "b0\n") << why;
  EXPECT_FALSE(p.exists("rules/new")) << why;
  for (const char* dir : {"rules", "rules/sub", "rules/new", ".quor/proposals/three"}) {
    EXPECT_EQ(p.temps(dir), std::vector<std::string>{}) << why << " " << dir;
  }
  EXPECT_EQ(p.store.Get("three")->Status, "pending") << why;
}

// The promise of the store: a failure while writing leaves every project
// file as it was. Each rename of the files fails in turn, then each write
// of a temporary file; the renames made before the failure are put back.
// So do the calls before the first write: opening the store and the
// project, taking the lock, and looking at a target (the mode of one that
// is replaced, and of the new one); and a temporary file that cannot be
// given its mode.
TEST(ProposalsStoreSeamTest, AFailingAcceptLeavesTheProjectAsItWas) {
  // clang-format off
  const std::pair<FailingDisk::Op, int> calls[] = {
      {FailingDisk::Op::kRename, 1}, {FailingDisk::Op::kRename, 2}, {FailingDisk::Op::kRename, 3},
      {FailingDisk::Op::kWrite, 1}, {FailingDisk::Op::kWrite, 3}, {FailingDisk::Op::kSync, 2},
      {FailingDisk::Op::kOpenDir, 1},  // the store
      {FailingDisk::Op::kLock, 1},
      {FailingDisk::Op::kOpenDir, 2},  // the project
      // (each file read before, the record, targets and copies, is looked at too)
      {FailingDisk::Op::kStat, 5},     // rules/a.ruleset.yaml, replaced
      {FailingDisk::Op::kStat, 8},     // rules/new/c.ruleset.yaml, new
      {FailingDisk::Op::kChmod, 1}, {FailingDisk::Op::kChmod, 3},
  };
  // clang-format on
  for (auto [op, n] : calls) {
    const std::string why = "call " + std::to_string(n) + " of op " + std::to_string(static_cast<int>(op));
    Project p;
    proposeThree(p);
    FailingDisk disk(op, n);
    Store faulty = p.store;
    faulty.disk = &disk;
    auto r = faulty.Accept("three", false);
    EXPECT_NE(err(r).find("input/output error"), std::string::npos) << why << ": " << err(r);
    expectUntouched(p, why);
    // Nothing is left that a second accept would take for a change.
    ASSERT_EQ(err(p.store.Accept("three", false)), "ok") << why;
    EXPECT_EQ(p.read("rules/new/c.ruleset.yaml"), "c1\n");
  }
  // The record's own rename comes last: the files stand, the record keeps
  // its status (and its temporary file goes).
  Project p;
  proposeThree(p);
  FailingDisk disk(FailingDisk::Op::kRename, 4);
  Store faulty = p.store;
  faulty.disk = &disk;
  EXPECT_EQ(err(faulty.Accept("three", false)).rfind("rename " + p.t.at(".quor/proposals/three/.proposal.json."), 0),
            0u);
  EXPECT_EQ(p.read("rules/sub/b.ruleset.yaml"), "b1\n");
  EXPECT_EQ(p.store.Get("three")->Status, "pending");
  EXPECT_EQ(p.temps(".quor/proposals/three"), std::vector<std::string>{});
}

// The reads of an accept, failed in turn, with the exact message: a record
// or a stored copy that cannot be read stops the accept; a target whose
// bytes cannot be read, at the start or just before its rename, is a change
// that is not overwritten (what was renamed before it is put back). No
// project file is half-written.
TEST(ProposalsStoreSeamTest, FailingReadsOfAnAccept) {
  struct Case {
    FailingDisk::Op op;
    int n;
    std::string want;  // the error, the store standing for "{store}"
  };
  // clang-format off
  const Case cases[] = {
      {FailingDisk::Op::kRead, 1, "read {store}/three/proposal.json: input/output error"},
      {FailingDisk::Op::kRead, 3, proposals::conflictText({"rules/a.ruleset.yaml"})},     // at the start
      {FailingDisk::Op::kRead, 15, proposals::conflictText({"rules/sub/b.ruleset.yaml"})},  // before its rename
      {FailingDisk::Op::kStat, 4, "stat {store}/three/files/rules/a.ruleset.yaml: input/output error"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string why = "call " + std::to_string(c.n) + " of op " + std::to_string(static_cast<int>(c.op));
    Project p;
    proposeThree(p);
    FailingDisk disk(c.op, c.n);
    Store faulty = p.store;
    faulty.disk = &disk;
    std::string want = c.want;
    if (size_t at = want.find("{store}"); at != std::string::npos) want.replace(at, 7, p.store.Dir);
    EXPECT_EQ(err(faulty.Accept("three", false)), want) << why;
    expectUntouched(p, why);
  }
}

// A store on a file system that cannot exchange two names (renameat2's
// exchange is refused there): the replacement of a proposal takes the
// old one's place in two renames instead.
class NoExchangeDisk : public FailingDisk {
 public:
  using FailingDisk::FailingDisk;
  int rename(int fromDir, std::string_view from, int toDir, std::string_view to,
             quor::host::fsutil::RenameMode mode) const override {
    if (mode == quor::host::fsutil::RenameMode::kExchange) return -EINVAL;
    return FailingDisk::rename(fromDir, from, toDir, to, mode);
  }
};

// The names in the store that a create stages its proposal under.
std::vector<std::string> staged(const Project& p) {
  std::vector<std::string> out;
  for (const std::string& name : quortest::listDir(p.t.at(".quor/proposals"))) {
    if (name.rfind(".quor-proposal-", 0) == 0) out.push_back(name);
  }
  return out;
}

// A proposal replaced under its id is made whole beside the old one and then
// takes its place: a failure on the way, at any step, leaves the old
// proposal as it was and nothing of the new one.
TEST(ProposalsStoreSeamTest, AFailingReplacementLeavesTheProposalItReplaces) {
  struct Case {
    FailingDisk::Op op;
    int n;
    bool exchange;  // the file system can exchange two names
  };
  // clang-format off
  const Case cases[] = {
      {FailingDisk::Op::kOpen, 2, true},    // the staged directory
      {FailingDisk::Op::kWrite, 1, true},   // a copy
      {FailingDisk::Op::kWrite, 2, true},   // the record
      {FailingDisk::Op::kSync, 1, true},    // the record
      {FailingDisk::Op::kRename, 1, true},  // the record into the staged directory
      {FailingDisk::Op::kRename, 2, true},  // the staged directory for the old one
      {FailingDisk::Op::kStat, 4, true},    // the record, as the shape of the id's directory is checked
      {FailingDisk::Op::kRename, 2, false}, // the old one renamed away
      {FailingDisk::Op::kRename, 3, false}, // the new one into its place: the old one comes back
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string why = "call " + std::to_string(c.n) + " of op " + std::to_string(static_cast<int>(c.op)) +
                            (c.exchange ? "" : " without exchange");
    Project p;
    Proposal first = named("orders");
    ASSERT_EQ(err(p.store.CreateNew(first, {{"rules/a.ruleset.yaml", "old\n"}})), "ok");
    std::unique_ptr<FailingDisk> disk =
        c.exchange ? std::make_unique<FailingDisk>(c.op, c.n) : std::make_unique<NoExchangeDisk>(c.op, c.n);
    Store faulty = p.store;
    faulty.disk = disk.get();
    Proposal again = named("orders");
    again.Title = "the new one";
    EXPECT_NE(err(faulty.Create(again, {{"rules/b.ruleset.yaml", "new\n"}})), "ok") << why;
    auto kept = p.store.Get("orders");
    ASSERT_TRUE(kept.ok()) << why << ": " << err(kept);
    EXPECT_EQ(kept->Title, first.Title) << why;
    EXPECT_EQ(p.read(".quor/proposals/orders/files/rules/a.ruleset.yaml"), "old\n") << why;
    EXPECT_FALSE(p.exists(".quor/proposals/orders/files/rules/b.ruleset.yaml")) << why;
    EXPECT_EQ(staged(p), std::vector<std::string>{}) << why;
  }
  // Where nothing fails, either way the new proposal stands alone.
  for (bool exchange : {true, false}) {
    Project p;
    Proposal first = named("orders");
    ASSERT_EQ(err(p.store.CreateNew(first, {{"rules/a.ruleset.yaml", "old\n"}})), "ok");
    std::unique_ptr<FailingDisk> disk = exchange ? std::make_unique<FailingDisk>(FailingDisk::Op::kOpen, 0)
                                                 : std::make_unique<NoExchangeDisk>(FailingDisk::Op::kOpen, 0);
    Store store = p.store;
    store.disk = disk.get();
    Proposal again = named("orders");
    ASSERT_EQ(err(store.Create(again, {{"rules/b.ruleset.yaml", "new\n"}})), "ok");
    EXPECT_EQ(p.read(".quor/proposals/orders/files/rules/b.ruleset.yaml"), "new\n");
    EXPECT_FALSE(p.exists(".quor/proposals/orders/files/rules/a.ruleset.yaml"));
    EXPECT_EQ(staged(p), std::vector<std::string>{});
  }
}

// The reads, listings and directories made of a create, failed in turn,
// with the exact message, while a proposal replaces the old one of its id
// (or, for the store's directory, makes the first): a record that is there
// and cannot be read is never replaced, a target whose bytes cannot be read
// gets no fingerprint, and a directory whose entries cannot be listed is
// never removed; each leaves the old proposal as it was and nothing of the
// new one. The status of the store's directory (the mkdir asks again) and
// the listing that looks for stale staged directories only help. When the
// old proposal, moved under a staged name, cannot be listed for its
// removal, the new one stands all the same and the old one waits there
// for a later create, as one that a kill left would.
TEST(ProposalsStoreSeamTest, FailingReadsListingsAndDirectoriesOfACreate) {
  struct Case {
    FailingDisk::Op op;
    int n;
    bool first;        // the first proposal of the project, else a replacement
    std::string want;  // the error ("{t}": the project, "{store}": the store); or "ok"
  };
  // clang-format off
  const Case cases[] = {
      {FailingDisk::Op::kMkdir, 1, true, "mkdir {t}/.quor: input/output error"},
      {FailingDisk::Op::kStatFollowing, 1, false, "ok"},
      {FailingDisk::Op::kRead, 1, false,
       "proposal orders exists but cannot be read: read {store}/orders/proposal.json: input/output error"},
      {FailingDisk::Op::kRead, 3, false,
       "\"rules/a.ruleset.yaml\" exists but cannot be read: read {t}/rules/a.ruleset.yaml: input/output error"},
      {FailingDisk::Op::kList, 1, false, "open {store}/orders: input/output error"},  // its shape
      {FailingDisk::Op::kList, 2, false, "ok"},  // stale staged directories
      {FailingDisk::Op::kList, 4, false, "ok"},  // the old proposal, to remove it
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string why = "call " + std::to_string(c.n) + " of op " + std::to_string(static_cast<int>(c.op));
    Project p;
    Proposal first = named("orders");
    if (!c.first) {
      ASSERT_EQ(err(p.store.CreateNew(first, {{"rules/a.ruleset.yaml", "old\n"}})), "ok");
    }
    p.t.write("rules/a.ruleset.yaml", "a0\n");
    FailingDisk disk(c.op, c.n);
    Store faulty = p.store;
    faulty.disk = &disk;
    Proposal again = named("orders");
    again.Title = "the new one";
    std::string want = c.want;
    for (auto [from, to] : {std::pair<std::string, std::string>{"{store}", p.store.Dir}, {"{t}", p.t.path()}}) {
      if (size_t at = want.find(from); at != std::string::npos) want.replace(at, from.size(), to);
    }
    EXPECT_EQ(err(faulty.Create(again, {{"rules/a.ruleset.yaml", "new\n"}})), want) << why;
    EXPECT_GE(disk.calls(c.op), c.n) << why;
    auto got = p.store.Get("orders");
    if (want == "ok") {
      EXPECT_EQ(got.ok() ? got->Title : err(got), "the new one") << why;
      EXPECT_EQ(p.read(".quor/proposals/orders/files/rules/a.ruleset.yaml"), "new\n") << why;
      EXPECT_EQ(staged(p).size(), c.op == FailingDisk::Op::kList && c.n == 4 ? 1u : 0u) << why;
    } else if (c.first) {
      EXPECT_FALSE(p.exists(".quor")) << why;
    } else {
      EXPECT_EQ(got.ok() ? got->Title : err(got), first.Title) << why;
      EXPECT_EQ(p.read(".quor/proposals/orders/files/rules/a.ruleset.yaml"), "old\n") << why;
      EXPECT_EQ(staged(p), std::vector<std::string>{}) << why;
    }
  }
  // Listing the store itself.
  Project p;
  Proposal one = named("one");
  ASSERT_EQ(err(p.store.CreateNew(one, {{"rules/a.ruleset.yaml", "a\n"}})), "ok");
  FailingDisk disk(FailingDisk::Op::kList, 1);
  Store faulty = p.store;
  faulty.disk = &disk;
  EXPECT_EQ(err(faulty.List("")), "open " + p.store.Dir + ": input/output error");
}

// A target changed by someone else while the files were staged is not
// overwritten: the conflict of the start, and what was renamed is put back.
TEST(ProposalsStoreSeamTest, AChangeDuringStagingIsAConflict) {
  for (const char* changed : {"rules/new/c.ruleset.yaml", "rules/sub/b.ruleset.yaml"}) {
    for (bool force : {false, true}) {
      Project p;
      proposeThree(p);
      FailingDisk disk(FailingDisk::Op::kRename, 0);
      // Between the rename of the first file and the next.
      disk.before = [&](FailingDisk::Op op, int n) {
        if (op == FailingDisk::Op::kRename && n == 2) p.t.write(changed, "someone else\n");
      };
      Store watched = p.store;
      watched.disk = &disk;
      std::vector<std::string> conflicts;
      auto r = watched.Accept("three", force, &conflicts);
      ASSERT_FALSE(r.ok()) << changed << force;
      EXPECT_EQ(r.status().kind(), quorvane::ErrorKind::Conflict);
      EXPECT_EQ(r.status().text(), proposals::conflictText({changed}));
      EXPECT_EQ(conflicts, std::vector<std::string>{changed});
      EXPECT_EQ(p.read("rules/a.ruleset.yaml"), "a0\n") << changed;
      EXPECT_EQ(p.read(changed), "someone else\n");
      EXPECT_EQ(p.store.Get("three")->Status, "pending");
    }
  }
}

// An old file that an exchange left under its temporary name and that
// cannot be removed is named, with what it holds; the accept stands.
TEST(ProposalsStoreSeamTest, AnOldFileThatCannotBeRemovedIsNamed) {
  Project p;
  proposeThree(p);
  FailingDisk disk(FailingDisk::Op::kUnlink, 1);
  Store faulty = p.store;
  faulty.disk = &disk;
  std::vector<std::string> warnings;
  ASSERT_EQ(err(faulty.Accept("three", false, nullptr, &warnings)), "ok");
  const std::vector<std::string> left = p.temps("rules");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(p.read("rules/" + left[0]), "a0\n");
  EXPECT_EQ(warnings, std::vector<std::string>{"could not remove " + p.t.at("rules/" + left[0]) +
                                               ", the old content of rules/a.ruleset.yaml: input/output error; "
                                               "remove it by hand"});
  EXPECT_EQ(p.read("rules/a.ruleset.yaml"), "a1\n");
  EXPECT_EQ(p.store.Get("three")->Status, "accepted");
}

// A termination signal while the files are staged removes them (and the
// directory made for one of them) and leaves the project and the record
// as they were; one that comes once the renames
// have begun waits until the accept is done. Either way the process ends
// with the signal and leaves no temporary file.
TEST(ProposalsStoreSeamTest, ATerminationSignalLeavesNoTemporaryFile) {
  struct Case {
    FailingDisk::Op op;  // the signal comes just before the n-th call of op
    int n;
    int sig;
    bool accepted;
  } cases[] = {
      {FailingDisk::Op::kWrite, 2, SIGTERM, false},
      {FailingDisk::Op::kSync, 3, SIGINT, false},
      {FailingDisk::Op::kRename, 2, SIGHUP, true},
      {FailingDisk::Op::kUnlink, 1, SIGTERM, true},
  };
  for (const Case& c : cases) {
    const std::string why = "call " + std::to_string(c.n) + " of op " + std::to_string(static_cast<int>(c.op));
    Project p;
    proposeThree(p);
    const int status = quortest::runInChild([&] {
      FailingDisk disk(c.op, 0);
      disk.before = [&](FailingDisk::Op op, int n) {
        if (op == c.op && n == c.n) ::raise(c.sig);
      };
      Store watched = p.store;
      watched.disk = &disk;
      (void)watched.Accept("three", false);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << why << ": " << quortest::waitText(status);
    if (!c.accepted) {
      expectUntouched(p, why);
      continue;
    }
    EXPECT_EQ(p.read("rules/a.ruleset.yaml"), "a1\n") << why;
    EXPECT_EQ(p.read("rules/sub/b.ruleset.yaml"), "b1\n") << why;
    EXPECT_EQ(p.read("rules/new/c.ruleset.yaml"), "c1\n") << why;
    for (const char* dir : {"rules", "rules/sub", "rules/new", ".quor/proposals/three"}) {
      EXPECT_EQ(p.temps(dir), std::vector<std::string>{}) << why << " " << dir;
    }
    EXPECT_EQ(p.store.Get("three")->Status, "accepted") << why;
  }
}

// A proposal "many" of 200 files, every other one replacing an existing
// ruleset, in one directory or each in a directory of its own: more than
// an accept under a low open-file limit may hold open at once.
struct ManyFiles {
  Contents files;
  std::map<std::string, std::string> before;  // the replaced ones, as they were
  std::set<std::string> dirs;
  std::set<std::string> made;  // the directories that an accept makes
};

// With perDirectory files in each directory (of 200 files in all), when
// not in one.
ManyFiles proposeMany(Project& p, bool oneDirectory, int perDirectory = 1) {
  ManyFiles m;
  for (int i = 0; i < 200; ++i) {
    const std::string dir = oneDirectory ? "rules/many" : "rules/many/d" + std::to_string(i / perDirectory);
    const std::string path = dir + "/r" + std::to_string(i) + ".ruleset.yaml";
    m.files[path] = "new " + std::to_string(i) + "\n";
    m.dirs.insert(dir);
    if (i % 2 == 0) {
      m.before[path] = "old " + std::to_string(i) + "\n";
      p.t.write(path, m.before[path]);
    }
  }
  for (const std::string& dir : m.dirs) {
    if (!p.exists(dir)) m.made.insert(dir);
  }
  Proposal in = named("many");
  EXPECT_EQ(err(p.store.Create(in, m.files)), "ok");
  return m;
}

// Whether every target of m holds what it held before (or is missing),
// but for the one given, no temporary file is left in m's directories, and
// none of the directories the accept made is left (but for the one that
// holds the file given: another's file is in it).
void expectAsBefore(const Project& p, const ManyFiles& m, const std::string& why, const std::string& except = "") {
  for (const auto& [path, bytes] : m.files) {
    if (path == except) continue;
    auto old = m.before.find(path);
    EXPECT_EQ(p.read(path), old == m.before.end() ? "<missing>" : old->second) << why;
  }
  for (const std::string& dir : m.dirs) EXPECT_EQ(p.temps(dir), std::vector<std::string>{}) << why << " " << dir;
  for (const std::string& dir : m.made) {
    if (!except.starts_with(dir + "/")) {
      EXPECT_FALSE(p.exists(dir)) << why << " " << dir;
    }
  }
}

using LowOpenFileLimit = quortest::LowOpenFileLimit;

// An accept holds one descriptor per directory, and fewer than the
// open-file limit allows: 200 files in one directory, or in 200, are
// accepted under a limit of a few dozen descriptors; and 200 files in 40
// directories under the lowest limit that lets one directory be opened:
// seven free descriptors, of which the store, the proposal's directory and
// the project root take three, and the opening of rules/many/dN beneath
// the root four at its peak (one for each directory on the way and one for
// the directory itself, which alone stays open). The directory used
// longest ago is closed whenever the process runs out, down to one open.
TEST(ProposalsStoreTest, AcceptsManyFilesUnderALowOpenFileLimit) {
  struct Case {
    const char* why;
    bool oneDirectory;
    int perDirectory, free;
  } cases[] = {
      {"one directory", true, 1, 24},
      {"a directory each", false, 1, 24},
      {"five in each directory, few descriptors", false, 5, 8},
  };
  for (const Case& c : cases) {
    const std::string why = c.why;
    Project p;
    const ManyFiles m = proposeMany(p, c.oneDirectory, c.perDirectory);
    {
      LowOpenFileLimit limit(c.free);
      auto r = p.store.Accept("many", false);
      ASSERT_EQ(err(r), "ok") << why;
    }
    for (const auto& [path, bytes] : m.files) EXPECT_EQ(p.read(path), bytes) << why;
    for (const std::string& dir : m.dirs) EXPECT_EQ(p.temps(dir), std::vector<std::string>{}) << why << " " << dir;
    EXPECT_EQ(p.store.Get("many")->Status, "accepted");
  }
}

// Every entry below a directory of the project, as a path relative to it
// ("/" after a directory), sorted; links are not followed.
std::vector<std::string> entriesBelow(const Project& p, const std::string& rel) {
  std::vector<std::string> out;
  std::error_code ec;
  const std::filesystem::path top = p.t.at(rel);
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out.push_back(std::filesystem::relative(it->path(), top).string() + (it->is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A FailingDisk whose opens beneath a directory fail with EMFILE, as when
// the process has run out of descriptors, while `out` says so for the path
// and the way it is opened.
class ScarceDisk : public FailingDisk {
 public:
  using Out = std::function<bool(std::string_view rel, const quor::host::fsutil::OpenHow& how)>;
  explicit ScarceDisk(Out out) : FailingDisk(Op::kOpen, 0), out_(std::move(out)) {}
  int openBeneath(int dirFd, std::string_view rel, const quor::host::fsutil::OpenHow& how) const override {
    if (out_(rel, how)) return -EMFILE;
    return FailingDisk::openBeneath(dirFd, rel, how);
  }

 private:
  Out out_;
};

// An accept that runs out of descriptors closes the directory it used
// longest ago and takes the step again, whichever open it was (a
// directory, a stored copy, a temporary file, a target read again); with
// no other directory open to close, the step fails as it would have, and
// nothing is changed. A target that cannot be read at the start for want
// of a descriptor is that failure, not a change of the target.
TEST(ProposalsStoreSeamTest, AnAcceptOutOfDescriptorsClosesADirectoryAndGoesOn) {
  using quor::host::fsutil::OpenHow;
  // The n-th open (from 1) that pick chooses is refused once.
  auto once = [](int n, std::function<bool(std::string_view, const OpenHow&)> pick) {
    return
        [n, pick, seen = 0](std::string_view rel, const OpenHow& how) mutable { return pick(rel, how) && ++seen == n; };
  };
  auto temp = [](std::string_view rel, const OpenHow&) { return rel.starts_with(".quor-"); };
  auto read = [](std::string rel) {
    return [rel](std::string_view r, const OpenHow& how) { return r == rel && how.last == nullptr; };
  };
  struct Case {
    const char* name;
    ScarceDisk::Out out;
    std::string want;  // "ok", or the error ("{t}" the project)
  };
  const Case cases[] = {
      {"the third directory",
       once(1, [](std::string_view rel, const OpenHow& how) { return rel == "rules/sub/b.ruleset.yaml" && how.last; }),
       "ok"},
      {"the copy of the second file", once(1, read("files/rules/new/c.ruleset.yaml")), "ok"},
      {"the third temporary file", once(3, temp), "ok"},
      {"the third target, read before its rename", once(2, read("rules/sub/b.ruleset.yaml")), "ok"},
      {"every open of a temporary file", temp, "createtemp {t}/rules/.quor-*.tmp: too many open files"},
      {"the first target, read at the start", once(1, read("rules/a.ruleset.yaml")),
       "open {t}/rules/a.ruleset.yaml: too many open files"},
  };
  for (const Case& c : cases) {
    Project p;
    proposeThree(p);
    ScarceDisk disk(c.out);
    Store scarce = p.store;
    scarce.disk = &disk;
    std::string want = c.want;
    if (size_t at = want.find("{t}"); at != std::string::npos) want.replace(at, 3, p.t.path());
    EXPECT_EQ(err(scarce.Accept("three", false)), want) << c.name;
    if (want != "ok") {
      expectUntouched(p, c.name);
      continue;
    }
    for (const auto& [path, bytes] : kThree) EXPECT_EQ(p.read(path), bytes) << c.name;
    for (const char* dir : {"rules", "rules/sub", "rules/new"}) {
      EXPECT_EQ(p.temps(dir), std::vector<std::string>{}) << c.name << " " << dir;
    }
    EXPECT_EQ(p.store.Get("three")->Status, "accepted") << c.name;
  }
}

// A termination signal that was ignored when the program started (a job
// started with nohup, SIGINT in a background job) stays ignored by an
// accept, also once it closed directories to make room, when the signals
// wait: it neither ends nor undoes the accept.
TEST(ProposalsStoreSeamTest, AnIgnoredTerminationSignalChangesNothing) {
  for (int sig : {SIGHUP, SIGINT}) {
    Project p;
    const ManyFiles m = proposeMany(p, false);
    const int status = quortest::runInChild(
        [&] {
          LowOpenFileLimit limit(24);
          FailingDisk disk(FailingDisk::Op::kWrite, 0);
          disk.before = [&](FailingDisk::Op op, int n) {
            if (op == FailingDisk::Op::kWrite && n == 150) ::raise(sig);
          };
          Store watched = p.store;
          watched.disk = &disk;
          auto r = watched.Accept("many", false);
          if (!r.ok()) std::fprintf(stderr, "%s\n", r.status().text().c_str());
          ::_exit(r.ok() ? 0 : 1);
        },
        {sig});
    EXPECT_EQ(quortest::waitText(status), "exit 0") << sig;
    for (const auto& [path, bytes] : m.files) EXPECT_EQ(p.read(path), bytes) << sig;
    EXPECT_EQ(p.store.Get("many")->Status, "accepted") << sig;
  }
}

// A failed accept removes the directories it made on the way to its
// files, innermost first, where each is still empty and still the one it
// made: one that another program put a file into stays (and so do the
// ones above it), and so does one that was put in the place of the one it
// made. The accept fails here before its last rename, as the last target
// changed while the one before was renamed; then the directory removals are the last opens beneath a
// directory, looks at a status and unlinks of the accept (for z, y, x and
// n000, in that order), and a failure of each leaves that directory.
TEST(ProposalsStoreSeamTest, AFailedAcceptRemovesTheDirectoriesItMade) {
  const Contents files{{"rules/a.ruleset.yaml", "a1\n"},
                       {"rules/n000/x/y/c.ruleset.yaml", "c1\n"},
                       {"rules/n000/z/d.ruleset.yaml", "d1\n"},
                       {"rules/sub/b.ruleset.yaml", "b1\n"}};
  struct Case {
    const char* name;
    std::function<void(const quortest::TempDir&)> meanwhile;  // before the rename of d
    FailingDisk::Op op = FailingDisk::Op::kOpen;
    int fromLast = -1;              // the call of op that fails: 0 the last one, 3 the fourth from the end
    std::vector<std::string> left;  // the directories below rules/n000 that stay
  };
  auto none = [](const quortest::TempDir&) {};
  const Case cases[] = {
      {"nothing else there", none, FailingDisk::Op::kOpen, -1, {}},
      {"a file put into one",
       [](const quortest::TempDir& t) { t.write("rules/n000/z/theirs.ruleset.yaml", "t\n"); },
       FailingDisk::Op::kOpen,
       -1,
       {"z/", "z/theirs.ruleset.yaml"}},
      {"one replaced",
       [](const quortest::TempDir& t) {
         ASSERT_EQ(::rename(t.at("rules/n000/x").c_str(), t.at("rules/n000/x-old").c_str()), 0);
         t.mkdir("rules/n000/x");
       },
       FailingDisk::Op::kOpen,
       -1,
       {"x-old/", "x-old/y/", "x/"}},
      {"the open of z's parent", none, FailingDisk::Op::kOpen, 3, {"z/"}},
      {"the look at z", none, FailingDisk::Op::kStat, 3, {"z/"}},
      {"the removal of z", none, FailingDisk::Op::kUnlink, 3, {"z/"}},
      {"the removal of n000", none, FailingDisk::Op::kUnlink, 0, {}},
  };
  for (const Case& c : cases) {
    // A first run finds how many calls of the op the accept makes.
    int calls = 0;
    for (int run = c.fromLast < 0 ? 1 : 0; run < 2; ++run) {
      Project p;
      p.t.write("rules/a.ruleset.yaml", "a0\n");
      p.t.write("rules/sub/b.ruleset.yaml", "b0\n");
      Proposal in = named("deep");
      ASSERT_EQ(err(p.store.Create(in, files)), "ok");
      FailingDisk disk(c.op, run == 0 || c.fromLast < 0 ? 0 : calls - c.fromLast);
      disk.before = [&](FailingDisk::Op op, int n) {
        if (op != FailingDisk::Op::kRename || n != 3) return;
        c.meanwhile(p.t);
        p.t.write("rules/sub/b.ruleset.yaml", "someone else\n");
      };
      Store watched = p.store;
      watched.disk = &disk;
      EXPECT_EQ(err(watched.Accept("deep", false)), proposals::conflictText({"rules/sub/b.ruleset.yaml"})) << c.name;
      calls = disk.calls(c.op);
      if (run == 0) continue;
      EXPECT_EQ(p.read("rules/a.ruleset.yaml"), "a0\n") << c.name;
      EXPECT_TRUE(p.exists("rules/sub")) << c.name;
      const bool stays = !c.left.empty() || c.fromLast == 0;
      EXPECT_EQ(p.exists("rules/n000"), stays) << c.name;
      if (stays) {
        EXPECT_EQ(entriesBelow(p, "rules/n000"), c.left) << c.name;
      }
    }
  }
}

// A FailingDisk whose n-th look at the status of one directory through a
// descriptor of it (n = 0: none) fails instead.
class DirectoryStatDisk : public FailingDisk {
 public:
  DirectoryStatDisk(std::string dir, int n) : FailingDisk(Op::kOpen, 0), dir_(std::move(dir)), n_(n) {}
  int stat(int dirFd, std::string_view name, struct ::stat* st) const override {
    struct ::stat want, got;
    if (name.empty() && ::stat(dir_.c_str(), &want) == 0 && ::fstat(dirFd, &got) == 0 && want.st_ino == got.st_ino &&
        want.st_dev == got.st_dev && ++seen_ == n_) {
      return -EIO;
    }
    return FailingDisk::stat(dirFd, name, st);
  }

 private:
  std::string dir_;
  int n_;
  mutable int seen_ = 0;
};

// The directories that an accept closed to make room are opened again to
// put back what it did: a change found before a rename undoes the renames
// before it; a directory moved away, or another put in its place, after it
// was closed ends the accept with that reason (not as a change of its
// file, which --force could overwrite), and nothing is written into the
// one found there, nor is one made in its place; the look at a
// directory's identity as it is closed, and as it is opened again, may
// fail; a termination signal while the files are staged (their
// registrations gone with the closed directories) ends the process after
// the temporary files are removed.
TEST(ProposalsStoreSeamTest, AFailureAfterDirectoriesWereClosedLeavesTheProjectAsItWas) {
  const std::string changed = "rules/many/d99/r99.ruleset.yaml", moved = "rules/many/d0/r0.ruleset.yaml";
  struct Case {
    const char* name;
    FailingDisk::Op op;  // what happens just before the n-th call of op
    int n;
    int sig = 0;          // the signal raised then, in a child, else the change
    int dirStat = 0;      // or: the dirStat-th look at the status of rules/many/d0 fails
    bool replace = true;  // rules/many/d0, moved away, is replaced by another
  } cases[] = {
      {"a target changed", FailingDisk::Op::kRename, 150},
      {"a directory replaced", FailingDisk::Op::kWrite, 200},
      {"a directory moved away", FailingDisk::Op::kWrite, 200, 0, 0, false},
      {"a directory's status as it is closed", FailingDisk::Op::kOpen, 0, 0, 2},
      {"a directory's status as it is opened again", FailingDisk::Op::kOpen, 0, 0, 3},
      {"a termination signal", FailingDisk::Op::kWrite, 150, SIGTERM},
  };
  for (const Case& c : cases) {
    Project p;
    const ManyFiles m = proposeMany(p, false);
    auto accept = [&]() -> quorvane::StatusOr<Proposal> {
      LowOpenFileLimit limit(24);
      DirectoryStatDisk disk(p.t.at("rules/many/d0"), c.dirStat);
      disk.before = [&](FailingDisk::Op op, int n) {
        if (op != c.op || n != c.n) return;
        if (c.sig != 0) {
          ::raise(c.sig);
        } else if (c.op == FailingDisk::Op::kRename) {
          p.t.write(changed, "someone else\n");
        } else {
          ASSERT_EQ(::rename(p.t.at("rules/many/d0").c_str(), p.t.at("rules/many/d0-old").c_str()), 0);
          if (c.replace) p.t.write(moved, "someone else\n");
        }
      };
      Store watched = p.store;
      watched.disk = &disk;
      std::vector<std::string> conflicts;
      auto r = watched.Accept("many", false, &conflicts);
      if (!r.ok() && r.status().kind() == quorvane::ErrorKind::Conflict) {
        EXPECT_EQ(conflicts.size(), 1u) << c.name;
      }
      return r;
    };
    if (c.dirStat != 0) {
      EXPECT_EQ(err(accept()), "stat " + p.t.at("rules/many/d0") + ": input/output error") << c.name;
      expectAsBefore(p, m, c.name);
    } else if (c.sig != 0) {
      const int status = quortest::runInChild([&] { (void)accept(); });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name << ": " << quortest::waitText(status);
      expectAsBefore(p, m, c.name);
    } else if (c.op == FailingDisk::Op::kRename) {
      EXPECT_EQ(err(accept()), proposals::conflictText({changed})) << c.name;
      expectAsBefore(p, m, c.name, changed);
      EXPECT_EQ(p.read(changed), "someone else\n");
    } else {
      EXPECT_EQ(err(accept()), p.t.at("rules/many/d0") + ": the directory was moved or replaced while the accept ran")
          << c.name;
      expectAsBefore(p, m, c.name, moved);
      if (c.replace) {
        EXPECT_EQ(quortest::listDir(p.t.at("rules/many/d0")), std::vector<std::string>{"r0.ruleset.yaml"});
        EXPECT_EQ(p.read(moved), "someone else\n");
      } else {
        EXPECT_FALSE(p.exists("rules/many/d0")) << c.name;
      }
      // The directory that was moved away keeps the old file, and the
      // temporary file that could not be reached (a later write there
      // removes it once it is ten minutes old).
      EXPECT_EQ(p.read("rules/many/d0-old/r0.ruleset.yaml"), "old 0\n");
      EXPECT_EQ(p.temps("rules/many/d0-old").size(), 1u);
    }
    EXPECT_EQ(p.store.Get("many")->Status, "pending") << c.name;
  }
}

// A termination signal at every step of making a proposal (just before
// each call of the disk, in a child that handles signals as the program
// does): the process ends with the signal, nothing staged is left in the
// store, and the id holds the old proposal or the new one, whole. So for a
// new id, for a replacement through an exchange (the old one then goes),
// and for one on a file system that cannot exchange two names.
TEST(ProposalsStoreSeamTest, ATerminationSignalWhileProposingLeavesTheOldProposalOrTheNew) {
  const Contents oldFiles{{"rules/a.ruleset.yaml", "old a\n"}, {"rules/old/x/o.ruleset.yaml", "old o\n"}};
  const Contents newFiles{{"rules/a.ruleset.yaml", "new a\n"},
                          {"rules/deep/x/c.ruleset.yaml", "new c\n"},
                          {"rules/deep/x/y/b.ruleset.yaml", "new b\n"}};
  const std::vector<std::string> oldTree{"files/",           "files/rules/",       "files/rules/a.ruleset.yaml",
                                         "files/rules/old/", "files/rules/old/x/", "files/rules/old/x/o.ruleset.yaml",
                                         "proposal.json"};
  const std::vector<std::string> newTree{"files/",
                                         "files/rules/",
                                         "files/rules/a.ruleset.yaml",
                                         "files/rules/deep/",
                                         "files/rules/deep/x/",
                                         "files/rules/deep/x/c.ruleset.yaml",
                                         "files/rules/deep/x/y/",
                                         "files/rules/deep/x/y/b.ruleset.yaml",
                                         "proposal.json"};
  struct Scenario {
    const char* name;
    bool replace, exchange;
  } scenarios[] = {
      {"a new id", false, true}, {"a replacement", true, true}, {"a replacement without exchange", true, false}};
  for (const Scenario& sc : scenarios) {
    auto prepare = [&](Project& p) {
      if (!sc.replace) return;
      Proposal first = named("orders");
      first.Title = "the old one";
      ASSERT_EQ(err(p.store.CreateNew(first, oldFiles)), "ok");
    };
    auto disk = [&]() -> std::unique_ptr<FailingDisk> {
      if (sc.exchange) return std::make_unique<FailingDisk>(FailingDisk::Op::kOpen, 0);
      return std::make_unique<NoExchangeDisk>(FailingDisk::Op::kOpen, 0);
    };
    // The steps of a create that nothing interrupts.
    std::vector<std::pair<FailingDisk::Op, int>> steps;
    {
      Project p;
      prepare(p);
      auto counting = disk();
      Store store = p.store;
      store.disk = counting.get();
      Proposal again = named("orders");
      ASSERT_EQ(err(store.Create(again, newFiles)), "ok") << sc.name;
      for (auto op : {FailingDisk::Op::kOpen, FailingDisk::Op::kWrite, FailingDisk::Op::kSync, FailingDisk::Op::kRename,
                      FailingDisk::Op::kUnlink}) {
        for (int n = 1; n <= counting->calls(op); ++n) steps.emplace_back(op, n);
      }
    }
    int kept = 0, replaced = 0;
    for (const auto& step : steps) {
      const FailingDisk::Op op = step.first;
      const int n = step.second;
      const std::string why = std::string(sc.name) + ", before call " + std::to_string(n) + " of op " +
                              std::to_string(static_cast<int>(op));
      Project p;
      prepare(p);
      const int status = quortest::runInChild([&] {
        auto watched = disk();
        watched->before = [&](FailingDisk::Op at, int k) {
          if (at == op && k == n) ::raise(SIGTERM);
        };
        Store store = p.store;
        store.disk = watched.get();
        Proposal again = named("orders");
        again.Title = "the new one";
        (void)store.Create(again, newFiles);
      });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << why << ": " << quortest::waitText(status);
      const std::vector<std::string> inStore = quortest::listDir(p.store.Dir);
      std::string names;
      for (const std::string& name : inStore) names += " " + name;
      EXPECT_TRUE(inStore.empty() || inStore == std::vector<std::string>{"orders"}) << why << ":" << names;
      const std::vector<std::string> tree = entriesBelow(p, ".quor/proposals/orders");
      auto got = p.store.Get("orders");
      if (tree.empty() && !sc.replace) {
        EXPECT_EQ(err(got), "no proposal \"orders\" in " + p.store.Dir) << why;
        ++kept;
      } else if (tree == newTree) {
        EXPECT_EQ(got.ok() ? got->Title : err(got), "the new one") << why;
        for (const auto& [path, content] : newFiles) {
          EXPECT_EQ(p.read(".quor/proposals/orders/files/" + path), content) << why;
        }
        ++replaced;
      } else {
        EXPECT_EQ(tree, oldTree) << why;
        EXPECT_EQ(got.ok() ? got->Title : err(got), "the old one") << why;
        ++kept;
      }
    }
    // The signal came on both sides of the switch (for a new id the
    // switch is its last step).
    EXPECT_GT(kept, 0) << sc.name;
    if (sc.replace) {
      EXPECT_GT(replaced, 0) << sc.name;
    }
  }
}

// The store's own entries are regular files and directories: a link among
// them is refused, never followed, whatever it points to.
TEST(ProposalsStoreTest, EntriesThatAreLinksAreNeverFollowed) {
  quortest::TempDir elsewhere;
  elsewhere.write("x/proposal.json", R"({"id": "x", "title": "SECRET", "status": "pending", "files": []})");
  elsewhere.write("secret.ruleset.yaml", "SECRET\n");
  Project p;
  Proposal made = named("copy");
  ASSERT_EQ(err(p.store.Create(made, {{"rules/a.ruleset.yaml", "a\n"}})), "ok");
  p.t.link(elsewhere.at("x"), ".quor/proposals/linked");
  p.t.mkdir(".quor/proposals/record");
  p.t.link(elsewhere.at("x/proposal.json"), ".quor/proposals/record/proposal.json");
  // A copy that links out of the store is refused by name (TargetWithin); one
  // that stays inside by the descriptor walk.
  ASSERT_EQ(::rename(p.t.at(".quor/proposals/copy/files/rules/a.ruleset.yaml").c_str(),
                     p.t.at(".quor/proposals/copy/files/rules/b.ruleset.yaml").c_str()),
            0);
  p.t.link("b.ruleset.yaml", ".quor/proposals/copy/files/rules/a.ruleset.yaml");
  p.t.link(elsewhere.at("secret.ruleset.yaml"), ".quor/proposals/copy/files/rules/out.ruleset.yaml");

  const std::string dir = p.store.Dir;
  const std::string refused = " is a link; the proposals store does not follow links";
  EXPECT_EQ(err(p.store.Get("linked")), dir + "/linked" + refused);
  EXPECT_EQ(err(p.store.Get("record")), dir + "/record/proposal.json" + refused);
  EXPECT_EQ(err(p.store.Content("copy", "rules/a.ruleset.yaml")), dir + "/copy/files/rules/a.ruleset.yaml" + refused);
  EXPECT_EQ(err(p.store.Content("copy", "rules/out.ruleset.yaml")),
            "\"rules/out.ruleset.yaml\" resolves outside the project");
  auto listed = p.store.List("");
  ASSERT_EQ(err(listed), "ok");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ID, "copy");
  EXPECT_EQ(err(p.store.Accept("copy", true)), dir + "/copy/files/rules/a.ruleset.yaml" + refused);
  EXPECT_FALSE(p.exists("rules/a.ruleset.yaml"));
  Proposal over = named("linked");
  EXPECT_EQ(err(p.store.Create(over, {{"rules/a.ruleset.yaml", "a\n"}})),
            "proposal linked exists but cannot be read: " + dir + "/linked" + refused);
  EXPECT_EQ(err(p.store.Reject("record", "")), dir + "/record/proposal.json" + refused);
  EXPECT_EQ(quortest::readFile(elsewhere.at("x/proposal.json")).value_or(""),
            R"({"id": "x", "title": "SECRET", "status": "pending", "files": []})");

  // Under the agent server the store itself must lie below the project: a
  // .quor that links out receives nothing. (A person's own configuration
  // may put the store anywhere.)
  Project q;
  q.t.link(elsewhere.path(), ".quor");
  Store confined = q.store;
  confined.confined = true;
  const std::string outside = "proposals directory " + confined.Dir + " resolves outside the project";
  Proposal agent = named("agent");
  EXPECT_EQ(err(confined.Create(agent, {{"rules/a.ruleset.yaml", "a\n"}})), outside);
  EXPECT_EQ(err(confined.List("")), outside);
  EXPECT_EQ(err(confined.Get("x")), outside);
  struct stat st;
  EXPECT_NE(::lstat(elsewhere.at("proposals").c_str(), &st), 0);
}

TEST(ProposalsStoreTest, ASecondWriterWaitsForTheLockThenNamesTheStore) {
  Project p;
  Proposal in = named("a");
  ASSERT_EQ(err(p.store.Create(in, {{"rules/a.ruleset.yaml", "a\n"}})), "ok");
  // Another process's lock: a lock of its own open file description.
  int fd = ::open(p.store.Dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Store s = p.store;
  s.lockWaitMillis = 100;
  const std::string busy = "the proposals store " + p.store.Dir +
                           " is busy: another quor process holds its lock (waited 100 ms); try again when it has "
                           "finished";
  EXPECT_EQ(err(s.Reject("a", "")), busy);
  EXPECT_EQ(err(s.Accept("a", false)), busy);
  Proposal again = named("a");
  EXPECT_EQ(err(s.Create(again, {{"rules/a.ruleset.yaml", "b\n"}})), busy);
  EXPECT_EQ(s.Get("a")->Status, "pending");  // reading takes no lock
  ::close(fd);
  EXPECT_EQ(err(s.Reject("a", "")), "ok");
}

// The record is read under the common cap, also the one that creating a
// proposal looks at first.
TEST(ProposalsStoreTest, RecordsAreReadUnderTheCap) {
  Project p;
  p.t.write(".quor/proposals/big/proposal.json", "");
  ASSERT_EQ(::truncate(p.t.at(".quor/proposals/big/proposal.json").c_str(), 17 << 20), 0);  // sparse
  Proposal big = named("big");
  const std::string tooLarge = p.t.at(".quor/proposals/big/proposal.json") + ": larger than 16 MiB";
  EXPECT_EQ(err(p.store.Create(big, {{"rules/a.ruleset.yaml", "a\n"}})),
            "proposal big exists but cannot be read: " + tooLarge);
  EXPECT_EQ(err(p.store.Get("big")), tooLarge);
}

// While accepts write, another thread keeps swapping a directory of the
// rules for a link to a directory outside the project: nothing is ever
// written there, temporary files included.
TEST(ProposalsStoreRaceTest, AcceptsNeverWriteThroughADirectorySwappedForALink) {
  Project p;
  quortest::TempDir elsewhere;
  p.t.mkdir("rules/sub");
  p.t.link(elsewhere.path(), "rules/swap");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string a = p.t.at("rules/sub"), b = p.t.at("rules/swap");
    while (!stop.load()) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int accepted = 0;
  for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
    Proposal in = named("race-" + std::to_string(i));
    if (!p.store.Create(in, {{"rules/sub/x" + std::to_string(i) + ".ruleset.yaml", "x\n"}}).ok()) continue;
    if (p.store.Accept(in.ID, true).ok()) ++accepted;
  }
  stop.store(true);
  swapper.join();
  EXPECT_EQ(quortest::listDir(elsewhere.path()), std::vector<std::string>{}) << accepted << " accepted";
  EXPECT_GT(accepted, 0);  // the race was run, not refused throughout
}

TEST(ProposalsTimeTest, WholeSecondsInUTC) {
  EXPECT_EQ(proposals::Time::FromUnix(0).text, "1970-01-01T00:00:00Z");
  EXPECT_EQ(proposals::Time::FromUnix(951782400).text, "2000-02-29T00:00:00Z");
  EXPECT_EQ(proposals::Time::FromUnix(1740837909).minutes(), "2025-03-01 14:05");
  EXPECT_EQ(proposals::parseTime("2025-03-01T11:00:00+01:00")->minutes(), "2025-03-01 11:00");
  EXPECT_EQ(proposals::Time().written(), "0001-01-01T00:00:00Z");
  const proposals::Time now = proposals::nowUTC();
  EXPECT_EQ(proposals::parseTime(now.text)->seconds, now.seconds);
}

}  // namespace
}  // namespace quor
