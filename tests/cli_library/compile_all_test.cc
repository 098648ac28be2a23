// compile --all writes the files of its rulesets together: every temporary
// file is written before the first sync and synced before the first rename,
// so the run waits for the disk once for many files. A failure at any call
// of the disk leaves each target either as it was or wholly new, never a
// manifest newer than its bundle, and no temporary file behind; what is
// printed names exactly the rulesets whose files were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/core/engine_commands.h"
#include "cli_test_util.h"
#include "failing_disk.h"
#include "temp_dir.h"

namespace quor::cli {
namespace {

using quortest::FailingDisk;

std::string ruleset(const std::string& id, const std::string& extends, const std::string& scope) {
  std::string s =
      "quorvane: 1.0.0\nkind: RuleSet\nmetadata: {id: " + id + ", version: 1.0.0, title: T}\nscope: " + scope + "\n";
  if (!extends.empty()) s += "extends: [{ruleset: " + extends + ", version: ^1.0.0}]\n";
  if (extends.empty()) s += "entities:\n  Order: {schema: {$ref: order.schema.json#/Order}}\n";
  return s + "rules: []\n";
}

std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    out[e.path().filename().string()] = s.str();
  }
  return out;
}

struct Project {
  quortest::TempDir t;
  Project() {
    t.write("p/quor.yaml", "quor: 1\noutput: {dir: out, manifests: [server, client]}\n");
    t.write("p/rules/order.schema.json", R"({"Order": {"type": "object"}})");
    t.write("p/rules/a.ruleset.yaml", ruleset("acme.a", "", "[{level: org, id: acme}]"));
    t.write("p/rules/b.ruleset.yaml", ruleset("acme.b", "acme.a", "[{level: org, id: acme}, {level: team, id: b}]"));
    t.write("p/rules/c.ruleset.yaml", ruleset("acme.c", "", "[{level: org, id: acme}]"));
  }
  struct Run {
    int status;
    std::string out, err;
  };
  Run compileAll(const host::fsutil::Disk& disk, const std::string& output = "") const {
    quortest::TestCli c;
    c.cli.dir = t.at("p");
    int status = quor::cli::compileAll(c.cli, output, disk);
    return {status, c.out->str(), c.err->str()};
  }
};

TEST(CompileAllTest, WritesEveryFileBeforeTheFirstSyncAndSyncsBeforeTheFirstRename) {
  Project p;
  FailingDisk disk(FailingDisk::Op::kWrite, 0);
  std::vector<FailingDisk::Op> ops;
  disk.before = [&](FailingDisk::Op op, int) { ops.push_back(op); };
  Project::Run r = p.compileAll(disk);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(filesIn(p.t.at("p/out")).size(), 9u);
  std::vector<FailingDisk::Op> order;  // the ops with repeats folded
  for (FailingDisk::Op op : ops) {
    if (op == FailingDisk::Op::kOpen) continue;
    if (order.empty() || order.back() != op) order.push_back(op);
  }
  // Writes, the syncs of the nine files, the renames, the directory's sync.
  EXPECT_EQ(order, (std::vector<FailingDisk::Op>{FailingDisk::Op::kWrite, FailingDisk::Op::kSync,
                                                 FailingDisk::Op::kRename, FailingDisk::Op::kSync}));
  EXPECT_EQ(disk.calls(FailingDisk::Op::kSync), 10);
}

TEST(CompileAllTest, AFailureAtAnyCallLeavesEveryTargetOldOrNew) {
  Project p;
  const FailingDisk none(FailingDisk::Op::kWrite, 0);
  ASSERT_EQ(p.compileAll(none, p.t.at("new")).status, 0);
  const std::map<std::string, std::string> fresh = filesIn(p.t.at("new"));
  ASSERT_EQ(fresh.size(), 9u);

  for (FailingDisk::Op op :
       {FailingDisk::Op::kOpen, FailingDisk::Op::kWrite, FailingDisk::Op::kSync, FailingDisk::Op::kRename}) {
    for (int n : {1, 2, 4, 7, 9}) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(n));
      std::filesystem::remove_all(p.t.at("p/out"));
      for (const auto& [name, bytes] : fresh) p.t.write("p/out/" + name, "old\n");
      FailingDisk disk(op, n);
      Project::Run r = p.compileAll(disk);
      const std::map<std::string, std::string> now = filesIn(p.t.at("p/out"));
      ASSERT_EQ(now.size(), 9u);  // no temporary file left, nothing missing
      for (const auto& [name, bytes] : now) {
        EXPECT_TRUE(bytes == "old\n" || bytes == fresh.at(name)) << name;
      }
      for (const std::string id : {"acme.a", "acme.b", "acme.c"}) {
        const bool bundleNew = now.at(id + ".bundle.json") != "old\n";
        for (const std::string channel : {"server", "client"}) {
          if (now.at(id + "." + channel + ".manifest.json") != "old\n") {
            EXPECT_TRUE(bundleNew) << id;
          }
        }
        EXPECT_EQ(r.out.find(id + "@") != std::string::npos, bundleNew) << r.out;
      }
      const bool failed = disk.calls(op) >= n;
      EXPECT_EQ(r.status, failed ? 1 : 0) << r.err;
      if (failed) {
        EXPECT_NE(r.err, "");
      }
    }
  }
}

// The files are in place when the output directory cannot be synced after
// the renames; the run says that their durability is not known.
TEST(CompileAllTest, ADirectoryThatCannotBeSyncedIsAWarning) {
  Project p;
  FailingDisk disk(FailingDisk::Op::kSync, 10);  // after the syncs of the nine files
  Project::Run r = p.compileAll(disk);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "warning: sync " + p.t.at("p/out") +
                       ": input/output error; the files are written, their durability is not known\n");
  EXPECT_EQ(filesIn(p.t.at("p/out")).size(), 9u);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
}

}  // namespace
}  // namespace quor::cli
