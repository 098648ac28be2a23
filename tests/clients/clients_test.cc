// The AI client table, merging the server entry into JSON and TOML
// configuration files, planning and writing them, and running a tool's own
// command (a fake program in a temporary directory; real tools never run).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "clients/clients.h"
#include "clients/command.h"
#include "clients/merge.h"
#include "clients/target.h"
#include "clients/toml_merge.h"
#include "failing_disk.h"
#include "host/fsutil/path.h"
#include "quorvane/base/text.h"
#include "temp_dir.h"

namespace quor::clients {
namespace {

const Client& client(std::string_view name) {
  const Client* c = Find(name);
  if (c == nullptr) throw std::runtime_error("no client " + std::string(name));
  return *c;
}

const std::vector<std::string> kNpx = {"-y", "@quorvane/cli@1.0.0-alpha.5", "mcp"};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in the directory that look like left-over temporary files.
std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind(".quor-", 0) == 0) found.push_back(n);
    }
    ::closedir(d);
  }
  return found;
}

TEST(ClientsTableTest, FindScopesAndCommandLines) {
  EXPECT_EQ(Find("Claude"), nullptr);
  EXPECT_EQ(Find("copilot"), nullptr);
  ASSERT_NE(Find("vscode"), nullptr);
  EXPECT_EQ(Find("vscode")->Key, "servers");
  for (const Client& c : Clients()) {
    const bool project = c.Name == "claude" || c.Name == "cursor" || c.Name == "gemini" || c.Name == "vscode";
    EXPECT_EQ(DefaultScope(c), project ? "project" : "user") << c.Name;
  }

  using V = std::vector<std::string>;
  const V args = {"-y", "a b"};
  EXPECT_EQ(CLIArgs(client("claude"), "user", "my srv", "npx", args),
            (V{"claude", "mcp", "add", "-s", "user", "my srv", "--", "npx", "-y", "a b"}));
  EXPECT_EQ(CLIArgs(client("codex"), "user", "q", "npx", args),
            (V{"codex", "mcp", "add", "q", "--", "npx", "-y", "a b"}));
  EXPECT_EQ(CLIArgs(client("gemini"), "project", "q", "/bin/quor", {"mcp"}),
            (V{"gemini", "mcp", "add", "-s", "project", "q", "/bin/quor", "--", "mcp"}));
  for (const char* none : {"cursor", "windsurf", "vscode"}) {
    EXPECT_FALSE(CLIArgs(client(none), "project", "q", "npx", args).has_value()) << none;
  }
}

TEST(ClientsTableTest, LocateEveryClientAndScope) {
  struct Case {
    const char* name;
    const char* project;  // "" when refused
    const char* user;
  };
  const Case cases[] = {
      {"claude", "/p/.mcp.json", ""},
      {"codex", "", "/h/.codex/config.toml"},
      {"cursor", "/p/.cursor/mcp.json", "/h/.cursor/mcp.json"},
      {"windsurf", "", "/h/.codeium/windsurf/mcp_config.json"},
      {"gemini", "/p/.gemini/settings.json", "/h/.gemini/settings.json"},
      {"vscode", "/p/.vscode/mcp.json", ""},
  };
  for (const Case& c : cases) {
    const Client& cl = client(c.name);
    auto p = Locate("project", "/p", "/h", "", cl);
    auto u = Locate("user", "/p", "/h", "", cl);
    if (*c.project) {
      EXPECT_EQ(p.ok() ? *p : p.status().text(), c.project);
    } else {
      EXPECT_EQ(p.status().text(), std::string(cl.Title) + " has no project configuration; use --scope user");
    }
    if (*c.user) {
      EXPECT_EQ(u.ok() ? *u : u.status().text(), c.user);
    } else {
      EXPECT_EQ(u.status().text(),
                std::string(cl.Title) + " has no user configuration file quor can write; use --scope project");
    }
  }
  EXPECT_EQ(*Locate("user", "/p", "/h", "/c", client("codex")), "/c/config.toml");
  EXPECT_EQ(Locate("local", "/p", "/h", "", client("codex")).status().text(),
            "the local scope exists only through the tool's own command (codex mcp add -s local)");
  EXPECT_EQ(Locate("", "/p", "/h", "", client("cursor")).status().text(), "scope is project or user, not \"\"");
}

constexpr char kNewClaude[] =
    "{\n"
    "  \"mcpServers\": {\n"
    "    \"quorvane\": {\n"
    "      \"command\": \"npx\",\n"
    "      \"args\": [\n"
    "        \"-y\",\n"
    "        \"@quorvane/cli@1.0.0-alpha.5\",\n"
    "        \"mcp\"\n"
    "      ]\n"
    "    }\n"
    "  }\n"
    "}\n";

TEST(ClientsMergeJSONTest, NewAndExistingFiles) {
  for (const char* empty : {"", " \n\t"}) {
    auto m = mergeJSON(empty, false, client("claude"), "quorvane", "npx", kNpx);
    ASSERT_TRUE(m.ok()) << m.status().text();
    EXPECT_EQ(m->after, kNewClaude);
    EXPECT_FALSE(m->exists);
  }
  // vscode: "servers", and the entry begins with its type.
  auto v = mergeJSON("", false, client("vscode"), "q", "/bin/quor", {});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->after,
            "{\n  \"servers\": {\n    \"q\": {\n      \"type\": \"stdio\",\n      \"command\": \"/bin/quor\",\n"
            "      \"args\": []\n    }\n  }\n}\n");

  // Other members and other servers keep their order; the new server goes
  // last in its object, and the servers member keeps its place.
  const std::string before =
      R"({"z": 1, "mcpServers": {"b": {"command": "x"}, "a": {"command": "y"}}, "a": [true, null]})";
  auto m = mergeJSON(before, false, client("cursor"), "q", "npx", {"mcp"});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->after,
            "{\n  \"z\": 1,\n  \"mcpServers\": {\n    \"b\": {\n      \"command\": \"x\"\n    },\n"
            "    \"a\": {\n      \"command\": \"y\"\n    },\n    \"q\": {\n      \"command\": \"npx\",\n"
            "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  },\n  \"a\": [\n    true,\n    null\n  ]\n}\n");
  // No servers member yet: it goes last.
  auto n = mergeJSON(R"({"theme": "dark"})", false, client("gemini"), "q", "c", {});
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->after,
            "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"q\": {\n      \"command\": \"c\",\n"
            "      \"args\": []\n    }\n  }\n}\n");
}

TEST(ClientsMergeJSONTest, NumberTextsAndLayoutOfTheRestStayAsWritten) {
  // Numbers a double cannot carry, trailing zeros and exponents come back
  // byte for byte; only the servers member changes.
  const std::string head =
      "{\n"
      "  \"big\": 12345678901234567891,\n"
      "  \"one\": 1.0,\n"
      "  \"list\": [\n"
      "    1E5,\n"
      "    -0.0,\n"
      "    0.10000000000000000555\n"
      "  ],\n"
      "  \"mcpServers\": {\n"
      "    \"other\": {\n"
      "      \"timeout\": 30.50\n"
      "    }";
  auto m = mergeJSON(head + "\n  }\n}\n", false, client("claude"), "q", "npx", {});
  ASSERT_TRUE(m.ok()) << m.status().text();
  EXPECT_EQ(m->after, head + ",\n    \"q\": {\n      \"command\": \"npx\",\n      \"args\": []\n    }\n  }\n}\n");
}

TEST(ClientsMergeJSONTest, PresentEntries) {
  // The same entry in another member order and layout: untouched.
  const std::string same = R"({"mcpServers":{"q":{"args":["mcp"],"command":"npx"}}})";
  auto s = mergeJSON(same, true, client("claude"), "q", "npx", {"mcp"});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->exists);
  EXPECT_TRUE(s->same);
  EXPECT_EQ(s->after, same);

  // A different entry: kept without force, replaced in its place with it.
  const std::string other = R"({"mcpServers":{"a":{},"q":{"command":"old"},"z":{}},"k":0})";
  auto kept = mergeJSON(other, false, client("claude"), "q", "npx", {"mcp"});
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->exists);
  EXPECT_FALSE(kept->same);
  EXPECT_EQ(kept->after, other);
  auto forced = mergeJSON(other, true, client("claude"), "q", "npx", {"mcp"});
  ASSERT_TRUE(forced.ok());
  EXPECT_TRUE(forced->exists);
  EXPECT_FALSE(forced->same);
  EXPECT_EQ(forced->after,
            "{\n  \"mcpServers\": {\n    \"a\": {},\n    \"q\": {\n      \"command\": \"npx\",\n      \"args\": [\n"
            "        \"mcp\"\n      ]\n    },\n    \"z\": {}\n  },\n  \"k\": 0\n}\n");
}

// An entry means what its command, arguments and environment say: the
// "type" "stdio" and the empty "env" that claude's own command writes are
// the defaults, so such an entry is the same; any other member, a non-empty
// environment or another transport makes it different.
TEST(ClientsMergeJSONTest, SameInMeaning) {
  struct Case {
    const char* entry;
    bool same;
  };
  const Case cases[] = {
      {R"({"type": "stdio", "command": "npx", "args": ["mcp"], "env": {}})", true},
      {R"({"command": "npx", "args": ["mcp"], "env": {}})", true},
      {R"({"type": "stdio", "command": "npx", "args": ["mcp"]})", true},
      {R"({"type": "sse", "command": "npx", "args": ["mcp"]})", false},
      {R"({"command": "npx", "args": ["mcp"], "env": {"TOKEN": "x"}})", false},
      {R"({"command": "npx", "args": ["mcp", "--root", "/src"]})", false},
      {R"({"command": "npx", "args": ["mcp"], "timeout": 30})", false},
  };
  for (const Case& c : cases) {
    for (const char* name : {"claude", "vscode"}) {
      const std::string before = "{\"" + std::string(client(name).Key) + "\": {\"q\": " + c.entry + "}}";
      auto m = mergeJSON(before, false, client(name), "q", "npx", {"mcp"});
      ASSERT_TRUE(m.ok()) << c.entry;
      EXPECT_TRUE(m->exists);
      EXPECT_EQ(m->same, c.same) << name << " " << c.entry;
      EXPECT_EQ(m->after, before);
    }
  }
}

// The reader turns invalid UTF-8 and a lone surrogate escape into U+FFFD
// and keeps one value of a repeated key: a file holding one would be
// written back changed, so a merge that would rewrite it refuses it. A
// merge that leaves the file as it is (the same entry, or one kept) does
// not need to.
TEST(ClientsMergeJSONTest, RefusesWhatWouldNotBeWrittenBack) {
  const std::string tail =
      "); a merge would not write it back as it is: add the entry by hand (quor mcp install --print)";
  struct Case {
    std::string before, error;
  };
  const Case cases[] = {
      {"{\"note\": \"caf\xe9\", \"mcpServers\": {}}", "not plain JSON (invalid UTF-8" + tail},
      {R"({"note": "\ud83d", "mcpServers": {}})", "not plain JSON (a lone surrogate \\ud83d" + tail},
      {R"({"mcpServers": {"a": {"args": ["\udc00x"]}}})", "not plain JSON (a lone surrogate \\udc00" + tail},
      {R"({"mcpServers": {"a": {}, "a": {"command": "x"}}})", "not plain JSON (the key \"a\" is repeated" + tail},
      {R"({"mcpServers": {}, "mcp\u0053ervers": {}})", "not plain JSON (the key \"mcpServers\" is repeated" + tail},
  };
  for (const Case& c : cases) {
    auto m = mergeJSON(c.before, true, client("claude"), "q", "npx", {});
    ASSERT_FALSE(m.ok()) << c.before;
    EXPECT_EQ(m.status().text(), c.error);
  }
  // A surrogate pair, an escaped backslash before a u, escapes that decode
  // to themselves, and keys repeated in different objects are fine.
  for (const char* before : {R"({"a": {"k": 1}, "b": {"k": 2}, "e": "\ud83d\ude00 \\ud800 \" \/"})",
                             R"({"mcpServers": {"x": {"k": [{"k": 1}, {"k": 2}]}}})"}) {
    EXPECT_TRUE(mergeJSON(before, true, client("claude"), "q", "npx", {}).ok()) << before;
  }
  const std::string repeated = R"({"mcpServers": {"q": {"command": "npx", "args": []}}, "x": 1, "x": 2})";
  auto same = mergeJSON(repeated, false, client("claude"), "q", "npx", {});
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->same);
  EXPECT_EQ(same->after, repeated);
}

// Of several faults, invalid UTF-8 is named wherever it is, then the one
// the text holds first; a lone surrogate in a repeated key comes before the
// key is complete.
TEST(ClientsMergeJSONTest, NamesTheFirstFaultOfAFileThatWouldNotBeWrittenBack) {
  std::string many = R"({"mcpServers": {})";
  for (int i = 0; i < 30; ++i) many += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
  many += R"(, "k3": 3})";
  struct Case {
    std::string before, what;
  };
  const Case cases[] = {
      {R"({"a": 1, "a": 2, "b": "\ud800", "mcpServers": {}})", "the key \"a\" is repeated"},
      {R"({"b": "\ud800", "a": 1, "a": 2, "mcpServers": {}})", "a lone surrogate \\ud800"},
      {R"({"\uDC01": 1, "\uDC01": 2, "mcpServers": {}})", "a lone surrogate \\uDC01"},
      {R"({"a": 1, "x\uDC01": 2, "a": 3, "mcpServers": {}})", "a lone surrogate \\uDC01"},
      {"{\"a\": 1, \"a\": \"\\ud800\", \"z\": \"\xff\", \"mcpServers\": {}}", "invalid UTF-8"},
      {many, "the key \"k3\" is repeated"},
  };
  for (const Case& c : cases) {
    auto m = mergeJSON(c.before, true, client("claude"), "q", "npx", {});
    ASSERT_FALSE(m.ok()) << c.before;
    EXPECT_EQ(m.status().text(), "not plain JSON (" + c.what +
                                     "); a merge would not write it back as it is: add the entry by hand (quor mcp "
                                     "install --print)");
  }
}

TEST(ClientsMergeJSONTest, RefusedFiles) {
  struct Case {
    const char* before;
    const char* error;
  };
  const Case cases[] = {
      {"{\n  // mine\n  \"mcpServers\": {}\n}",
       "not plain JSON (invalid character '/' looking for beginning of object key string); comments are not "
       "supported: add the entry by hand (quor mcp install --print)"},
      {"[1]", "the file is not a JSON object"},
      {"null", "the file is not a JSON object"},
      {R"({"mcpServers": []})", "mcpServers is not an object"},
  };
  for (const Case& c : cases) {
    auto m = mergeJSON(c.before, true, client("claude"), "q", "npx", {});
    ASSERT_FALSE(m.ok()) << c.before;
    EXPECT_EQ(m.status().text(), c.error);
  }
}

constexpr char kBlock[] = "[mcp_servers.quorvane]\ncommand = \"npx\"\nargs = [\"mcp\"]\n";

TEST(ClientsMergeTOMLTest, AppendsAndFinds) {
  struct Case {
    const char* before;
    const char* after;
    bool exists;
    bool same;
  };
  const std::string block = kBlock;
  const Case cases[] = {
      {"", kBlock, false, false},
      {"  \n", kBlock, false, false},
      {"model = \"o3\"", "model = \"o3\"\n\n[mcp_servers.quorvane]\ncommand = \"npx\"\nargs = [\"mcp\"]\n", false,
       false},
      {"model = \"o3\"\r\n", "model = \"o3\"\n\n[mcp_servers.quorvane]\ncommand = \"npx\"\nargs = [\"mcp\"]\n", false,
       false},
      // The same table, with a comment after its header line and a trailing comment.
      {"[mcp_servers.quorvane] # ours\ncommand = \"npx\"\nargs = [\"mcp\"]\n\n# end\n",
       "[mcp_servers.quorvane] # ours\ncommand = \"npx\"\nargs = [\"mcp\"]\n\n# end\n", true, false},
      {"a = 1\n\n[ mcp_servers . \"quorvane\" ]\ncommand = \"npx\"\nargs = [\"mcp\"]\n",
       "a = 1\n\n[ mcp_servers . \"quorvane\" ]\ncommand = \"npx\"\nargs = [\"mcp\"]\n", true, false},
      {"[mcp_servers.quorvane]\ncommand = \"npx\"\nargs = [\"mcp\"]\n", kBlock, true, true},
      // Another server of a longer name is not this one.
      {"[mcp_servers.quorvane2]\ncommand = \"x\"\n",
       "[mcp_servers.quorvane2]\ncommand = \"x\"\n\n[mcp_servers.quorvane]\ncommand = \"npx\"\nargs = [\"mcp\"]\n",
       false, false},
  };
  for (const Case& c : cases) {
    auto m = mergeTOML(c.before, "mcp_servers", false, "quorvane", "npx", {"mcp"});
    ASSERT_TRUE(m.ok()) << c.before << m.status().text();
    EXPECT_EQ(m->after, c.after) << c.before;
    EXPECT_EQ(m->exists, c.exists) << c.before;
    EXPECT_EQ(m->same, c.same) << c.before;
  }
}

TEST(ClientsMergeTOMLTest, ForceReplacesTheTableAndItsSubTables) {
  const std::string before =
      "model = \"o3\"\n\n"
      "[mcp_servers.quorvane]\ncommand = \"old\"\nargs = []\n\n"
      "[mcp_servers.quorvane.env]\nX = \"1\"\n"
      "# keep me\n\n"
      "[mcp_servers.other]\ncommand = \"o\"\n";
  auto kept = mergeTOML(before, "mcp_servers", false, "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->exists);
  EXPECT_FALSE(kept->same);
  EXPECT_EQ(kept->after, before);

  auto forced = mergeTOML(before, "mcp_servers", true, "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(forced.ok());
  // The comment after the sub-table stays, after an empty line.
  EXPECT_EQ(forced->after,
            "model = \"o3\"\n\n" + std::string(kBlock) + "\n# keep me\n\n[mcp_servers.other]\ncommand = \"o\"\n");

  // A table at the end of the file, then a table directly after a replaced one.
  auto last = mergeTOML("[mcp_servers.quorvane]\ncommand = \"old\"", "mcp_servers", true, "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->after, kBlock);
  auto tight =
      mergeTOML("[mcp_servers.quorvane]\ncommand = \"old\"\n[x]\n", "mcp_servers", true, "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(tight.ok());
  EXPECT_EQ(tight->after, std::string(kBlock) + "\n[x]\n");
}

TEST(ClientsMergeTOMLTest, QuotedNames) {
  // A name that is no bare key is written quoted, and found again so.
  for (const char* name : {"my.server", "my server", "a\"b\\c"}) {
    auto first = mergeTOML("", "mcp_servers", false, name, "npx", {});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->after, "[mcp_servers." + tomlString(name) + "]\ncommand = \"npx\"\nargs = []\n");
    auto again = mergeTOML(first->after, "mcp_servers", false, name, "npx", {});
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->same) << name;
  }
  // The single-quoted form written by hand is the server's table too (not
  // the same text as the block, so replaced only with force).
  const std::string single = "[mcp_servers.'my.server']\ncommand = \"x\"\n[x]\n";
  auto kept = mergeTOML(single, "mcp_servers", false, "my.server", "npx", {});
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept->exists);
  EXPECT_EQ(kept->after, single);
  auto forced = mergeTOML(single, "mcp_servers", true, "my.server", "npx", {});
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(forced->after, "[mcp_servers.\"my.server\"]\ncommand = \"npx\"\nargs = []\n\n[x]\n");
}

TEST(ClientsMergeTOMLTest, RefusesInlineAndDottedDefinitions) {
  const std::string error =
      "\"quorvane\" is defined inline or with dotted keys; edit it by hand (quor mcp install --print shows the entry)";
  for (const char* before : {
           "[mcp_servers]\nquorvane = { command = \"npx\" }\n",
           "[mcp_servers]\n  \"quorvane\" . command = \"npx\"\n",
           "mcp_servers.quorvane.command = \"npx\"\n",
           "mcp_servers.\"quorvane\" = { command = \"npx\" }\n[other]\n",
           // Single-quoted (literal) keys, and blanks around the dots.
           "[mcp_servers]\n'quorvane' = { command = \"npx\" }\n",
           "mcp_servers . 'quorvane' . command = \"npx\"\n",
           "[\"mcp_servers\"]\nquorvane = { command = \"npx\" }\n",
           // Keys known by what they decode to.
           "[mcp_servers]\n\"quor\\u0076ane\" = { command = \"npx\" }\n",
           "\"mcp\\u005fservers\".\"quor\\u0076ane\".command = \"npx\"\n",
       }) {
    auto m = mergeTOML(before, "mcp_servers", true, "quorvane", "npx", {});
    ASSERT_FALSE(m.ok()) << before;
    EXPECT_EQ(m.status().text(), error);
  }
  // The servers table itself inline: a table appended after it would define
  // it twice, so the file is refused whatever it holds.
  for (const char* before :
       {"mcp_servers = { other = { command = \"x\" } }\n", "'mcp_servers'={}\n[x]\n", "\"mcp\\u005fservers\" = {}\n"}) {
    auto m = mergeTOML(before, "mcp_servers", false, "quorvane", "npx", {});
    ASSERT_FALSE(m.ok()) << before;
    EXPECT_EQ(m.status().text(),
              "\"mcp_servers\" is defined inline or with dotted keys; edit it by hand (quor mcp "
              "install --print shows the entry)");
  }
  // Other servers defined inline, and the same words inside another table, are fine.
  for (const char* before :
       {"[mcp_servers]\nother = { command = \"x\" }\n", "[tools]\nquorvane = 1\n",
        "[mcp_servers]\nquorvane2 = { command = \"x\" }\n", "[tools]\nmcp_servers = {}\n", "mcp_servers_old = {}\n"}) {
    EXPECT_TRUE(mergeTOML(before, "mcp_servers", true, "quorvane", "npx", {}).ok()) << before;
  }
}

// Tables are known by the paths their headers decode to, as a TOML reader
// knows them. Before, a header was matched as text: a quoted servers key or
// a byte order mark hid the server's table (a second one was appended, and
// the file no longer read), and a bracket inside a quoted name hid the next
// table's start (force replaced that other server along with this one).
TEST(ClientsMergeTOMLTest, HeadersAreKnownByTheirDecodedPaths) {
  const std::string block = kBlock;
  struct Case {
    std::string before;
    std::string forced;  // the result with force
  };
  const Case cases[] = {
      {"[\"mcp_servers\".quorvane]\ncommand = \"x\"\n", block},
      {"['mcp_servers' . \"quor\\u0076ane\"]\ncommand = \"x\"\n[x]\n", block + "\n[x]\n"},
      {"\xEF\xBB\xBF[mcp_servers.quorvane]\ncommand = \"x\"\n", "\xEF\xBB\xBF" + block},
      {"[mcp_servers.quorvane]\ncommand = \"x\"\n[mcp_servers.\"a]b\"]\ncommand = \"ab\"\n",
       block + "\n[mcp_servers.\"a]b\"]\ncommand = \"ab\"\n"},
      // A sub-table of the server, however it is quoted, goes with it.
      {"[mcp_servers.quorvane]\ncommand = \"x\"\n[mcp_servers.\"quorvane\".env]\nA = \"1\"\n[other]\n",
       block + "\n[other]\n"},
  };
  for (const Case& c : cases) {
    auto kept = mergeTOML(c.before, "mcp_servers", false, "quorvane", "npx", {"mcp"});
    ASSERT_TRUE(kept.ok()) << c.before << kept.status().text();
    EXPECT_TRUE(kept->exists) << c.before;
    EXPECT_EQ(kept->after, c.before);
    auto forced = mergeTOML(c.before, "mcp_servers", true, "quorvane", "npx", {"mcp"});
    ASSERT_TRUE(forced.ok()) << c.before << forced.status().text();
    EXPECT_EQ(forced->after, c.forced) << c.before;
  }
  // A new table after a text with a byte order mark keeps the mark.
  auto added = mergeTOML(
      "\xEF\xBB\xBF"
      "a = 1\n",
      "mcp_servers", false, "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(added->after,
            "\xEF\xBB\xBF"
            "a = 1\n\n" +
                block);
  // A line that opens like a header and is none leaves the tables unknown:
  // the file is refused as it is.
  for (const char* before : {"[a b]\nx = 1\n", "[mcp_servers.quorvane]]\n", "[x] y\n"}) {
    auto m = mergeTOML(before, "mcp_servers", true, "quorvane", "npx", {"mcp"});
    ASSERT_FALSE(m.ok()) << before;
    std::string line(before, std::string_view(before).find('\n'));
    EXPECT_EQ(m.status().text(), "not valid TOML (" + quorvane::quote(line) +
                                     " is not a table header); edit it by hand (quor mcp install --print shows the "
                                     "entry)");
  }
}

// Multi-line strings (basic and literal) and multi-line arrays hold values:
// a header or key written inside one is text, not a table. Before, such a
// line was taken for the server's table (kept, never registered) and, with
// force, everything from it to the end of the file was replaced.
TEST(ClientsMergeTOMLTest, MultiLineValuesAreNotTables) {
  const std::string block = kBlock;
  const std::string cases[] = {
      "notes = \"\"\"\n[mcp_servers.quorvane]\ncommand = \"x\"\n\"\"\"\n",
      "notes = '''\n[mcp_servers.quorvane]\n'''\n[other]\nx = 1\n",
      // An escaped quote before two more is no end; five quotes end it.
      "a = \"\"\"quoted \\\"\"\" still\n[mcp_servers.quorvane]\nends \"\"\"\"\"\n",
      // A line-ending backslash continues the string.
      "a = \"\"\"line \\\n[mcp_servers.quorvane]\n\"\"\"\n",
      "matrix = [\n  [1, 2],\n  [mcp_servers.quorvane]\n]\n",
      "[mcp_servers]\nlog = '''\nquorvane = { command = \"x\" }\n'''\n",
  };
  for (const std::string& before : cases) {
    for (bool force : {false, true}) {
      auto m = mergeTOML(before, "mcp_servers", force, "quorvane", "npx", {"mcp"});
      ASSERT_TRUE(m.ok()) << before << m.status().text();
      EXPECT_FALSE(m->exists) << before;
      EXPECT_EQ(m->after, before + "\n" + block) << before;
    }
  }

  // The server's own table holding a multi-line string: replaced whole with
  // force, its string included, and what follows stays.
  const std::string own =
      "[mcp_servers.quorvane]\ncommand = \"old\"\nhelp = \"\"\"\n# not a comment\n[x]\n# last\"\"\"\n"
      "[after]\nk = 1\n";
  auto forced = mergeTOML(own, "mcp_servers", true, "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(forced.ok()) << forced.status().text();
  EXPECT_EQ(forced->after, block + "\n[after]\nk = 1\n");

  // A text that ends inside a string or an array is no TOML: left alone.
  for (const char* broken : {"a = \"\"\"\nnever closed\n", "a = '''\n", "a = [\n1,\n"}) {
    auto m = mergeTOML(broken, "mcp_servers", true, "quorvane", "npx", {});
    ASSERT_FALSE(m.ok()) << broken;
    EXPECT_EQ(m.status().text(),
              "not valid TOML (a string or an array is not closed); edit it by hand (quor mcp "
              "install --print shows the entry)");
  }
}

// A table or key defined twice makes the file invalid TOML: a line edit of
// the first table would leave it invalid (and report it replaced), so the
// file is refused, with or without force, as it is. The elements of an array
// of tables may each hold the same keys and tables.
TEST(ClientsMergeTOMLTest, RefusesRepeatedTablesAndKeys) {
  struct Case {
    const char* before;
    const char* repeated;  // the text inside the parentheses; empty: accepted
  };
  const Case cases[] = {
      {"[mcp_servers.quorvane]\ncommand = \"a\"\n\n[mcp_servers.quorvane]\ncommand = \"b\"\n",
       "the table \"mcp_servers.quorvane\" is repeated"},
      // The same table written with quotes and blanks.
      {"[mcp_servers.quorvane]\n[ \"mcp_servers\" . 'quorvane' ]\n", "the table \"mcp_servers.quorvane\" is repeated"},
      {"[other]\n[x]\n[other] # again\n", "the table \"other\" is repeated"},
      {"model = \"o3\"\nmodel = \"o4\"\n", "the key \"model\" is repeated"},
      {"[mcp_servers.q]\ncommand = \"a\"\n\"command\" = \"b\"\n", "the key \"mcp_servers.q.command\" is repeated"},
      {"[a]\nb.c = 1\nb . \"c\" = 2\n", "the key \"a.b.c\" is repeated"},
      {"[a]\n\"x\\u0079\" = 1\nxy = 2\n", "the key \"a.xy\" is repeated"},
      {"[\"my server\"]\n['my server']\n", "the table \"\\\"my server\\\"\" is repeated"},
      // A key and a table of the same name.
      {"[a]\nb = 1\n[a.b]\n", "the table \"a.b\" is repeated"},
      {"[[p]]\nname = 1\n[p.sub]\nk = 1\n[[p]]\nname = 2\n[p.sub]\nk = 2\n", ""},
      {"[[p]]\nname = 1\nname = 2\n", "the key \"p.name\" is repeated"},
      {"[a]\nx = 1\n[b]\nx = 1\n[a.x2]\nx = 1\n", ""},
      // Lines inside multi-line values are no definitions.
      {"x = \"\"\"\n[t]\n[t]\nx = 2\n\"\"\"\ny = [\n  1,\n]\n", ""},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      auto m = mergeTOML(c.before, "mcp_servers", force, "quorvane", "npx", {"mcp"});
      if (*c.repeated == 0) {
        EXPECT_TRUE(m.ok()) << c.before << m.status().text();
        continue;
      }
      ASSERT_FALSE(m.ok()) << c.before;
      EXPECT_EQ(m.status().text(), "not valid TOML (" + std::string(c.repeated) +
                                       "); edit it by hand (quor mcp install --print shows the entry)")
          << c.before;
    }
  }
}

TEST(ClientsMergeTOMLTest, StringsKeysAndSnippets) {
  EXPECT_EQ(tomlString("a\\b\"c\nd\te"), "\"a\\\\b\\\"c\\nd\\te\"");
  EXPECT_EQ(tomlString("x\ry\x01z\x7f"), "\"x\\u000Dy\\u0001z\\u007F\"");
  EXPECT_EQ(tomlString("é"), "\"é\"");
  EXPECT_EQ(tomlKey("Quor_vane-1"), "Quor_vane-1");
  EXPECT_EQ(tomlKey(""), "\"\"");
  EXPECT_EQ(tomlKey("a.b"), "\"a.b\"");

  EXPECT_EQ(Snippet(client("codex"), "quorvane", "npx", {"mcp"}), kBlock);
  EXPECT_EQ(Snippet(client("claude"), "quorvane", "npx", kNpx), kNewClaude);
}

TEST(ClientsTargetTest, PlanAndWriteFiles) {
  quortest::TempDir t;
  const Client& claude = client("claude");

  // A new file in a new directory: mode 0644, no temporary left behind.
  const std::string fresh = t.at("a/b/.mcp.json");
  auto plan = Plan(fresh, "project", false, claude, "quorvane", "npx", kNpx);
  ASSERT_TRUE(plan.ok()) << plan.status().text();
  EXPECT_TRUE(plan->Changed);
  EXPECT_FALSE(plan->Exists);
  EXPECT_EQ(plan->Scope, "project");
  ASSERT_TRUE(Write(*plan).ok());
  EXPECT_EQ(slurp(fresh), kNewClaude);
  struct stat st;
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(temporaries(t.at("a/b")).empty());

  // Planned again: the same entry, nothing to write, the file untouched.
  auto again = Plan(fresh, "project", false, claude, "quorvane", "npx", kNpx);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Same);
  EXPECT_FALSE(again->Changed);
  ASSERT_EQ(::chmod(fresh.c_str(), 0444), 0);
  ASSERT_TRUE(Write(*again).ok());
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // An existing file keeps its mode and its CRLF line ends.
  const std::string crlf = t.at("codex.toml");
  t.write("codex.toml", "model = \"o3\"\r\n");
  ASSERT_EQ(::chmod(crlf.c_str(), 0600), 0);
  auto toml = Plan(crlf, "user", false, client("codex"), "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(toml.ok());
  ASSERT_TRUE(Write(*toml).ok());
  EXPECT_EQ(slurp(crlf), "model = \"o3\"\r\n\r\n[mcp_servers.quorvane]\r\ncommand = \"npx\"\r\nargs = [\"mcp\"]\r\n");
  ASSERT_EQ(::stat(crlf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Read back with CRLF, the table is the same one.
  auto crlfAgain = Plan(crlf, "user", false, client("codex"), "quorvane", "npx", {"mcp"});
  ASSERT_TRUE(crlfAgain.ok());
  EXPECT_TRUE(crlfAgain->Same);
  EXPECT_FALSE(crlfAgain->Changed);

  // A symbolic link stays a link; its target is rewritten.
  t.write("real/settings.json", "{}");
  t.link("real/settings.json", "settings.json");
  auto linked = Plan(t.at("settings.json"), "project", false, client("gemini"), "q", "c", {});
  ASSERT_TRUE(linked.ok());
  ASSERT_TRUE(Write(*linked).ok());
  ASSERT_EQ(::lstat(t.at("settings.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(t.at("real/settings.json")),
            "{\n  \"mcpServers\": {\n    \"q\": {\n      \"command\": \"c\",\n      \"args\": []\n    }\n  }\n}\n");
  EXPECT_TRUE(temporaries(t.at("real")).empty());
}

TEST(ClientsTargetTest, RefusesWhatItMustNotReplace) {
  quortest::TempDir t;
  const Client& claude = client("claude");

  // A file that does not parse is never overwritten.
  t.write("bad.json", "{ // mine\n}");
  auto bad = Plan(t.at("bad.json"), "project", true, claude, "q", "npx", {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().text().rfind(t.at("bad.json") + ": not plain JSON (", 0), 0u) << bad.status().text();
  EXPECT_EQ(slurp(t.at("bad.json")), "{ // mine\n}");

  // Not a regular file: a directory, a FIFO, a link that leads nowhere.
  t.mkdir("dir.json");
  ASSERT_EQ(::mkfifo(t.at("fifo.json").c_str(), 0644), 0);
  t.link("nowhere.json", "dangling.json");
  for (const char* name : {"dir.json", "fifo.json", "dangling.json"}) {
    auto p = Plan(t.at(name), "project", false, claude, "q", "npx", {});
    ASSERT_FALSE(p.ok()) << name;
    EXPECT_EQ(p.status().text(), t.at(name) + ": not a regular file; it is left as it is");
  }
  struct stat st;
  ASSERT_EQ(::lstat(t.at("dangling.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // The entry of a target planned before the path became a directory is
  // still refused at write time.
  auto planned = Plan(t.at("later.json"), "project", false, claude, "q", "npx", {});
  ASSERT_TRUE(planned.ok());
  t.mkdir("later.json");
  EXPECT_EQ(Write(*planned).text(), t.at("later.json") + ": not a regular file; it is left as it is");

  // A read failure other than a missing file is returned as it is.
  if (::geteuid() != 0) {
    t.write("locked.json", "{}");
    ASSERT_EQ(::chmod(t.at("locked.json").c_str(), 0), 0);
    auto locked = Plan(t.at("locked.json"), "project", false, claude, "q", "npx", {});
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.status().text(), "open " + t.at("locked.json") + ": permission denied");
  }
}

// Another program's change to the file between the plan and the rename (a
// hook on the temporary file's write stands in for it) is merged into, not
// written over: the target becomes the plan of what the file holds then,
// which is what the caller reports.
TEST(ClientsTargetTest, AChangeMadeWhileWritingIsMergedAgain) {
  const Client& cursor = client("cursor");
  const std::string other = "{\"mcpServers\": {\"other\": {\"command\": \"o\", \"args\": []}}}";
  const std::string same = "{\"mcpServers\": {\"q\": {\"command\": \"npx\", \"args\": [\"mcp\"]}}}";
  const std::string differs = "{\"mcpServers\": {\"q\": {\"command\": \"x\", \"args\": []}}}";
  struct Case {
    std::string meanwhile;  // what the other program writes
    bool force;
    std::string after;  // the file after the write
    bool exists, same, changed;
  };
  const Case cases[] = {
      {other, false,
       "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"o\",\n      \"args\": []\n    },\n"
       "    \"q\": {\n      \"command\": \"npx\",\n      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}\n",
       false, false, true},
      {same, false, same, true, true, false},
      {differs, false, differs, true, false, false},
      {differs, true,
       "{\n  \"mcpServers\": {\n    \"q\": {\n      \"command\": \"npx\",\n      \"args\": [\n        \"mcp\"\n"
       "      ]\n    }\n  }\n}\n",
       true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    quortest::TempDir t;
    const std::string path = t.at(".cursor/mcp.json");
    auto plan = Plan(path, "project", c.force, cursor, "q", "npx", {"mcp"});
    ASSERT_TRUE(plan.ok()) << plan.status().text();
    quortest::FailingDisk disk(quortest::FailingDisk::Op::kWrite, 0);
    disk.before = [&](quortest::FailingDisk::Op, int n) {
      if (n == 1) t.write(".cursor/mcp.json", c.meanwhile);
    };
    ASSERT_TRUE(Write(*plan, disk).ok());
    EXPECT_EQ(slurp(path), c.after);
    EXPECT_EQ(plan->Exists, c.exists);
    EXPECT_EQ(plan->Same, c.same);
    EXPECT_EQ(plan->Changed, c.changed);
    EXPECT_TRUE(temporaries(t.at(".cursor")).empty());
  }

  // A file that changes at every try, or into what cannot be merged, is
  // left as the other program wrote it.
  quortest::TempDir t;
  const std::string path = t.at("mcp.json");
  auto plan = Plan(path, "project", false, cursor, "q", "npx", {"mcp"});
  ASSERT_TRUE(plan.ok());
  quortest::FailingDisk disk(quortest::FailingDisk::Op::kWrite, 0);
  disk.before = [&](quortest::FailingDisk::Op, int n) { t.write("mcp.json", "{\"n\": " + std::to_string(n) + "}"); };
  EXPECT_EQ(Write(*plan, disk).text(),
            path + ": changed by another program while quor was writing it; it is left as it is");
  EXPECT_EQ(slurp(path), "{\"n\": 3}");
  disk.before = [&](quortest::FailingDisk::Op, int) { t.write("mcp.json", "{ // mine\n}"); };
  EXPECT_EQ(Write(*plan, disk).text().rfind(path + ": not plain JSON (", 0), 0u);
  EXPECT_EQ(slurp(path), "{ // mine\n}");
  EXPECT_TRUE(temporaries(t.path()).empty());
}

// One row of a table of failing calls: the n-th call of op fails, for the
// configuration file rel ("mcp.json" exists and holds "{}\n", "new/mcp.json"
// does not).
struct FailingCall {
  quortest::FailingDisk::Op op;
  int n;
  std::string rel;
  std::string want;  // "{t}" stands for the temporary directory

  std::string why() const {
    return rel + ": call " + std::to_string(n) + " of op " + std::to_string(static_cast<int>(op));
  }
  // Makes the file in t when it exists; its path.
  std::string setUp(const quortest::TempDir& t) const {
    if (rel == "mcp.json") t.write(rel, "{}\n");
    return t.at(rel);
  }
  // want with the temporary directory in place.
  std::string wanted(const quortest::TempDir& t) const {
    std::string out = want;
    for (size_t at; (at = out.find("{t}")) != std::string::npos;) out.replace(at, 3, t.path());
    return out;
  }
};

// Every call of the writer failed in turn, with the exact message: the file
// is left as it was (or not made, nor its directory), and no temporary file
// stays. A failure the writer answers by itself changes nothing: the kind
// of the file behind its links and the status of its directory are asked
// again by the calls after them, a path that cannot be resolved is taken
// for a new file, and the directory's sync after the rename finds the file
// in place.
TEST(ClientsTargetTest, AFailingCallLeavesTheFileAsItWas) {
  using Op = quortest::FailingDisk::Op;
  // want: the error ("{n}": a temporary file's digits), or "ok".
  const FailingCall cases[] = {
      {Op::kStatFollowing, 1, "mcp.json", "ok"},  // the file behind its links
      {Op::kStatFollowing, 2, "mcp.json", "ok"},  // its directory
      {Op::kOpenDir, 1, "mcp.json", "open {t}: input/output error"},
      {Op::kStat, 1, "mcp.json", "stat {t}/mcp.json: input/output error"},
      {Op::kOpen, 1, "mcp.json", "createtemp {t}/.quor-*.tmp: input/output error"},
      {Op::kWrite, 1, "mcp.json", "write {t}/.quor-{n}.tmp: input/output error"},
      {Op::kSync, 1, "mcp.json", "sync {t}/.quor-{n}.tmp: input/output error"},
      {Op::kChmod, 1, "mcp.json", "chmod {t}/.quor-{n}.tmp: input/output error"},
      // The file read again before the rename.
      {Op::kOpenFile, 1, "mcp.json", "open {t}/mcp.json: input/output error"},
      {Op::kStat, 3, "mcp.json", "stat {t}/mcp.json: input/output error"},
      {Op::kRead, 1, "mcp.json", "read {t}/mcp.json: input/output error"},
      {Op::kRename, 1, "mcp.json", "rename {t}/.quor-{n}.tmp {t}/mcp.json: input/output error"},
      {Op::kSync, 2, "mcp.json", "ok"},
      {Op::kStat, 1, "new/mcp.json", "ok"},
      {Op::kMkdir, 1, "new/mcp.json", "mkdir {t}/new: input/output error"},
  };
  for (const FailingCall& c : cases) {
    const std::string why = c.why();
    quortest::TempDir t;
    const bool exists = c.rel == "mcp.json";
    const std::string path = c.setUp(t);
    auto plan = Plan(path, "project", false, client("cursor"), "q", "npx", {"mcp"});
    ASSERT_TRUE(plan.ok()) << why << ": " << plan.status().text();
    quortest::FailingDisk disk(c.op, c.n);
    const quorvane::Status s = Write(*plan, disk);
    const std::string dir = quor::host::filepath::Dir(path);
    const std::string want = c.wanted(t);
    EXPECT_TRUE(quortest::sameMessage(s.ok() ? "ok" : s.text(), want)) << why << ": " << s.text();
    EXPECT_GE(disk.calls(c.op), c.n) << why;
    if (want == "ok") {
      EXPECT_EQ(slurp(path), plan->After) << why;
    } else if (exists) {
      EXPECT_EQ(slurp(path), "{}\n") << why;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir)) << why;
    }
    EXPECT_TRUE(temporaries(t.path()).empty()) << why;
  }
}

// quor's own runs on one file take turns through the lock of its directory
// (made when missing); a second run waits, then names the file.
TEST(ClientsTargetTest, RunsOnOneFileTakeTurns) {
  quortest::TempDir t;
  const std::string path = t.at("new/mcp.json");
  auto first = Lock(path);
  ASSERT_TRUE(first.ok()) << first.status().text();
  auto second = Lock(path, 40);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().text(), "the configuration file " + path +
                                        " is busy: another quor process holds its lock (waited 40 ms); try again "
                                        "when it has finished");
  // A link to the file is locked through the real file's directory.
  t.write("new/mcp.json", "{}");
  t.link("new/mcp.json", "link.json");
  auto linked = Lock(t.at("link.json"), 0);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.status().text().rfind("the configuration file " + t.at("link.json") + " is busy", 0), 0u);
  *first = host::fsutil::DirectoryLock();
  EXPECT_TRUE(Lock(path, 0).ok());
}

// Every call of the lock failed in turn, through disk: a failure it answers
// by itself still takes the lock (the kind of the file behind its links and
// the status of its directory are asked again by the calls after them, a
// path that cannot be resolved is taken for a new file), a directory that
// cannot be made gives no lock and makes nothing, and the directory's open
// and its lock fail with the exact message.
TEST(ClientsTargetTest, AFailingCallOfTheLock) {
  using Op = quortest::FailingDisk::Op;
  // want: the error, "held", or "none" for no lock.
  const FailingCall cases[] = {
      {Op::kStatFollowing, 1, "mcp.json", "held"},  // the file behind its links
      {Op::kStatFollowing, 2, "mcp.json", "held"},  // its directory
      {Op::kOpenDir, 1, "mcp.json", "open {t}: input/output error"},
      {Op::kLock, 1, "mcp.json", "flock {t}: input/output error"},
      {Op::kStat, 1, "new/mcp.json", "held"},
      {Op::kMkdir, 1, "new/mcp.json", "none"},
  };
  for (const FailingCall& c : cases) {
    const std::string why = c.why();
    quortest::TempDir t;
    const std::string path = c.setUp(t);
    quortest::FailingDisk disk(c.op, c.n);
    auto lock = Lock(path, 0, disk);
    EXPECT_GE(disk.calls(c.op), c.n) << why;
    const std::string want = c.wanted(t);
    if (!lock.ok()) {
      EXPECT_EQ(lock.status().text(), want) << why;
    } else if (want == "none") {
      EXPECT_FALSE(std::filesystem::exists(quor::host::filepath::Dir(path))) << why;
      EXPECT_TRUE(Lock(path, 0).ok()) << why;  // a second run finds it free
    } else {
      EXPECT_EQ(want, "held") << why;
      EXPECT_FALSE(Lock(path, 0).ok()) << why;  // a second run finds it taken
    }
  }
}

// Every call of the plan failed in turn, through disk: a failure of the
// kind of the file behind its links leaves it to be read, and a failing
// read of the file is the plan's error, word for word.
TEST(ClientsTargetTest, AFailingCallOfThePlan) {
  using Op = quortest::FailingDisk::Op;
  // want: the error, or "ok" with the merge of what the file holds.
  const FailingCall cases[] = {
      {Op::kStatFollowing, 1, "mcp.json", "ok"},
      {Op::kOpenFile, 1, "mcp.json", "open {t}/mcp.json: input/output error"},
      {Op::kStat, 1, "mcp.json", "stat {t}/mcp.json: input/output error"},
      {Op::kRead, 1, "mcp.json", "read {t}/mcp.json: input/output error"},
      {Op::kStat, 1, "new/mcp.json", "ok"},
  };
  for (const FailingCall& c : cases) {
    const std::string why = c.why();
    quortest::TempDir t;
    const std::string path = c.setUp(t);
    quortest::FailingDisk disk(c.op, c.n);
    auto plan = Plan(path, "project", false, client("cursor"), "q", "npx", {"mcp"}, disk);
    EXPECT_GE(disk.calls(c.op), c.n) << why;
    const std::string want = c.wanted(t);
    if (!plan.ok()) {
      EXPECT_EQ(plan.status().text(), want) << why;
      continue;
    }
    EXPECT_EQ(want, "ok") << why;
    auto plain = Plan(path, "project", false, client("cursor"), "q", "npx", {"mcp"});
    ASSERT_TRUE(plain.ok()) << why;
    EXPECT_EQ(plan->After, plain->After) << why;
  }
}

// A fake program that appends its arguments (one per line, then "--") and
// its working directory to a log, prints a line and exits with a status.
void fakeProgram(const quortest::TempDir& t, const std::string& name, int status) {
  t.write("bin/" + name,
          "#!/bin/sh\n"
          "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
              t.at("log") +
              "'; done\n"
              "pwd >> '" +
              t.at("log") +
              "'\n"
              "echo out; echo err >&2\n"
              "exit " +
              std::to_string(status) + "\n");
  ::chmod(t.at("bin/" + name).c_str(), 0755);
}

TEST(ClientsCommandTest, RunsWithArgumentsWithoutAShell) {
  quortest::TempDir t;
  fakeProgram(t, "tool", 0);
  fakeProgram(t, "failing", 3);
  t.write("bin/plain", "not executable");
  t.mkdir("work");
  quortest::ScopedEnv path("PATH", "relative:" + t.at("bin") + ":");

  EXPECT_EQ(LookPath("tool"), t.at("bin") + "/tool");
  EXPECT_EQ(LookPath("plain"), "");
  EXPECT_EQ(LookPath("sh"), "");  // only the directories of PATH are searched
  EXPECT_EQ(LookPath(t.at("bin/tool")), t.at("bin/tool"));

  RunResult r = clients::Run({"tool", "a b", "$(touch x)", "", "'q'"}, t.at("work"));
  EXPECT_TRUE(r.error.ok()) << r.error.text();
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(slurp(t.at("log")), "a b\n$(touch x)\n\n'q'\n" + t.at("work") + "\n");

  RunResult f = clients::Run({"failing"}, "");
  EXPECT_EQ(f.error.text(), "exit status 3");
  EXPECT_EQ(clients::Run({"missing"}, "").error.text(), "exec: \"missing\": executable file not found in $PATH");
}

}  // namespace
}  // namespace quor::clients
