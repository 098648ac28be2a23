// The node tree and the portable reader against the public YAML test suite.
//
// The tree must hold exactly the events libyaml gives for every case libyaml
// reads (compared in the suite's event notation). Every case with an `error`
// file must be refused; every other case with an `in.json` must give that
// value (the first one for a stream of several documents: the reader reads
// only the first) unless a rule explains the difference. Rules, each checked
// rather than listed by hand: the portability rules that refuse (non-scalar
// keys, numbers JSON cannot hold) or change a value (tags ignored, merge keys
// not merged); libyaml refusing or accepting an input (checked by running
// libyaml itself); libyaml's events differing from the suite's test.event.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../support/support.h"
#include "host/yaml/document.h"
#include "host/yaml/yaml.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

namespace quor::host {
namespace {

using quorvane::Value;

bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Case folders: those holding in.yaml, at the top or one level down
// (cases with several variants keep them in numbered subfolders).
std::vector<std::string> caseDirs(const std::string& root) {
  std::vector<std::string> out;
  for (const std::string& n : entries(root)) {
    std::string d = root + "/" + n;
    if (!isDir(d)) continue;
    if (exists(d + "/in.yaml")) out.push_back(n);
    for (const std::string& m : entries(d))
      if (isDir(d + "/" + m) && exists(d + "/" + m + "/in.yaml")) out.push_back(n + "/" + m);
  }
  return out;
}

// in.json holds one JSON text per document, one after another.
std::vector<std::string> splitJSONTexts(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  auto ws = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  };
  for (ws(); i < s.size(); ws()) {
    size_t start = i;
    int depth = 0;
    bool inString = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (inString) {
        if (c == '\\') ++i;
        else if (c == '"') {
          inString = false;
          if (depth == 0) {
            ++i;
            break;
          }
        }
        continue;
      }
      if (c == '"') inString = true;
      else if (c == '[' || c == '{') ++depth;
      else if (c == ']' || c == '}') {
        if (--depth == 0) {
          ++i;
          break;
        }
      } else if (depth == 0 && (c == ' ' || c == '\n' || c == '\r' || c == '\t')) break;
    }
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

// One event in the suite's notation (test.event), without document markers.
std::string escaped(std::string_view t) {
  std::string out;
  for (char c : t) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}
std::string props(std::string_view anchor, bool hasTag, std::string_view tag) {
  std::string out;
  if (!anchor.empty()) out += " &" + std::string(anchor);
  if (hasTag) out += " <" + std::string(tag) + ">";
  return out;
}
char styleChar(ScalarStyle s) {
  switch (s) {
    case ScalarStyle::SingleQuoted: return '\'';
    case ScalarStyle::DoubleQuoted: return '"';
    case ScalarStyle::Literal: return '|';
    case ScalarStyle::Folded: return '>';
    default: return ':';
  }
}

// test.event with the document markers ("---", "...") dropped: the tree
// does not keep them.
std::string suiteEvents(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    std::string line = text.substr(i, nl == std::string::npos ? std::string::npos : nl - i);
    i = nl == std::string::npos ? text.size() : nl + 1;
    if (line.rfind("+DOC", 0) == 0) line = "+DOC";
    if (line.rfind("-DOC", 0) == 0) line = "-DOC";
    if (!line.empty()) out += line + "\n";
  }
  return out;
}

// libyaml's own events for the whole stream, straight from the library.
struct RawParse {
  bool ok = true;
  int documents = 0;  // documents started before the end or the error
  std::string events;
};
RawParse rawEvents(const std::string& yaml) {
  RawParse r;
  yaml_parser_t p;
  yaml_parser_initialize(&p);
  yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(yaml.data()), yaml.size());
  auto str = [](const yaml_char_t* c) {
    return c ? std::string_view(reinterpret_cast<const char*>(c)) : std::string_view();
  };
  for (bool done = false; !done;) {
    yaml_event_t e;
    if (!yaml_parser_parse(&p, &e)) {
      r.ok = false;
      break;
    }
    switch (e.type) {
      case YAML_STREAM_START_EVENT: r.events += "+STR\n"; break;
      case YAML_STREAM_END_EVENT:
        r.events += "-STR\n";
        done = true;
        break;
      case YAML_DOCUMENT_START_EVENT:
        r.events += "+DOC\n";
        ++r.documents;
        break;
      case YAML_DOCUMENT_END_EVENT: r.events += "-DOC\n"; break;
      case YAML_MAPPING_START_EVENT:
        r.events += std::string("+MAP") + (e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE ? " {}" : "") +
                    props(str(e.data.mapping_start.anchor), e.data.mapping_start.tag, str(e.data.mapping_start.tag)) +
                    "\n";
        break;
      case YAML_MAPPING_END_EVENT: r.events += "-MAP\n"; break;
      case YAML_SEQUENCE_START_EVENT:
        r.events +=
            std::string("+SEQ") + (e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE ? " []" : "") +
            props(str(e.data.sequence_start.anchor), e.data.sequence_start.tag, str(e.data.sequence_start.tag)) + "\n";
        break;
      case YAML_SEQUENCE_END_EVENT: r.events += "-SEQ\n"; break;
      case YAML_SCALAR_EVENT: {
        ScalarStyle st = ScalarStyle::Plain;
        switch (e.data.scalar.style) {
          case YAML_SINGLE_QUOTED_SCALAR_STYLE: st = ScalarStyle::SingleQuoted; break;
          case YAML_DOUBLE_QUOTED_SCALAR_STYLE: st = ScalarStyle::DoubleQuoted; break;
          case YAML_LITERAL_SCALAR_STYLE: st = ScalarStyle::Literal; break;
          case YAML_FOLDED_SCALAR_STYLE: st = ScalarStyle::Folded; break;
          default: break;
        }
        r.events +=
            "=VAL" + props(str(e.data.scalar.anchor), e.data.scalar.tag, str(e.data.scalar.tag)) + " " + styleChar(st) +
            escaped(std::string_view(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length)) + "\n";
        break;
      }
      case YAML_ALIAS_EVENT: r.events += "=ALI *" + std::string(str(e.data.alias.anchor)) + "\n"; break;
      default: break;
    }
    yaml_event_delete(&e);
  }
  yaml_parser_delete(&p);
  return r;
}

void treeEvents(const YamlDocument& d, NodeId id, std::string& out) {
  const YamlNode& n = d.node(id);
  std::string p = props(d.anchor(id), n.hasTag, d.tag(id));
  switch (n.kind) {
    case YamlKind::Document: out += "+DOC\n"; break;
    case YamlKind::Mapping: out += std::string("+MAP") + (n.flow ? " {}" : "") + p + "\n"; break;
    case YamlKind::Sequence: out += std::string("+SEQ") + (n.flow ? " []" : "") + p + "\n"; break;
    case YamlKind::Scalar: out += "=VAL" + p + " " + styleChar(n.style) + escaped(d.text(id)) + "\n"; break;
    case YamlKind::Alias: out += "=ALI *" + std::string(d.text(id)) + "\n"; break;
  }
  for (NodeId c = n.firstChild; c != kNoNode; c = d.node(c).nextSibling) treeEvents(d, c, out);
  if (n.kind == YamlKind::Document) out += "-DOC\n";
  if (n.kind == YamlKind::Mapping) out += "-MAP\n";
  if (n.kind == YamlKind::Sequence) out += "-SEQ\n";
}

// The node tree of every document in the suite's notation, or the error.
quorvane::StatusOr<std::string> streamEvents(const std::string& yaml) {
  YamlStream s(yaml);
  std::string out = "+STR\n";
  for (;;) {
    auto d = s.next();
    if (!d.ok()) return d.status();
    if (!d->has_value()) break;
    treeEvents(**d, 0, out);
  }
  return out + "-STR\n";
}

// The rule a problem message names.
std::string ruleOf(const std::string& message) {
  static const std::pair<const char*, const char*> rules[] = {
      {"tags are not allowed", "tags"},       {"anchors are not allowed", "anchors"},
      {"aliases are not allowed", "aliases"}, {"merge keys", "merge keys"},
      {"is repeated", "repeated keys"},       {"one document per file", "one document per file"},
      {"byte order mark", "byte order mark"}, {"YAML parsers disagree", "unquoted scalars the schemas disagree on"},
  };
  for (const auto& [text, rule] : rules)
    if (message.find(text) != std::string::npos) return rule;
  return "?";
}

// Errors the rules give for valid YAML: keys that are not scalars (JSON
// keys are texts), and numbers JSON cannot hold.
std::string refusalRule(const std::string& error) {
  if (error.find("a key must be a scalar") != std::string::npos) return "non-scalar keys";
  if (error.find("infinity and NaN are not JSON numbers") != std::string::npos ||
      error.find("is out of range") != std::string::npos)
    return "infinity, NaN and numbers beyond a double";
  return "";
}

struct Tally {
  int ran = 0, refused = 0, equal = 0, equalWithNotes = 0, noJSON = 0;
  std::map<std::string, std::vector<std::string>> known;  // reason -> cases
  void add(const std::string& reason, const std::string& id) { known[reason].push_back(id); }
};

void checkCase(const std::string& dir, const std::string& id, Tally& t) {
  std::string yaml = quortest::readFile(dir + "/in.yaml").value_or("");
  bool invalid = exists(dir + "/error");
  ++t.ran;
  RawParse raw = rawEvents(yaml);

  // The tree holds exactly what libyaml's events say, wherever libyaml
  // reads the stream; where libyaml fails, the tree fails too.
  quorvane::StatusOr<std::string> tree = streamEvents(yaml);
  if (raw.ok && tree.ok()) {
    EXPECT_EQ(*tree, raw.events) << id << ": the tree differs from libyaml's events";
  } else if (raw.ok) {
    // Only the tree's own refusals: unknown anchors and anchors used inside
    // themselves (none of the valid cases has either).
    EXPECT_TRUE(invalid) << id << ": the tree refuses valid YAML: " << tree.status().text();
  } else {
    EXPECT_FALSE(tree.ok()) << id << ": the tree accepts what libyaml refuses";
  }

  quorvane::StatusOr<ParsedDocument> r = parseYAML(yaml);
  if (invalid) {
    if (!r.ok()) {
      ++t.refused;
    } else if (raw.ok) {
      t.add("invalid YAML that libyaml accepts", id);
    } else if (raw.documents >= 3) {
      t.add("invalid only after the second document, which is never read", id);
    } else {
      ADD_FAILURE() << id << ": invalid YAML was read although libyaml refuses it";
    }
    return;
  }

  if (!r.ok()) {
    std::string rule = refusalRule(r.status().text());
    if (!rule.empty()) t.add("refused by rule: " + rule, id);
    else if (!raw.ok) t.add("valid YAML that libyaml refuses", id);
    else ADD_FAILURE() << id << ": valid YAML refused: " << r.status().text();
    return;
  }
  if (!exists(dir + "/in.json")) {
    ++t.noJSON;
    return;
  }
  std::vector<std::string> texts = splitJSONTexts(quortest::readFile(dir + "/in.json").value_or(""));
  Value want;
  if (!texts.empty()) {
    quorvane::StatusOr<Value> w = quorvane::ParseJSON(texts[0]);
    ASSERT_TRUE(w.ok()) << id << ": in.json: " << w.status().text();
    want = *w;
  }
  std::set<std::string> rules;
  for (const quorvane::Problem& p : r->problems) rules.insert(ruleOf(p.message));
  EXPECT_EQ(rules.count("?"), 0u) << id << ": a problem names no rule";
  if (quorvane::Equal(r->value, want)) {
    ++(rules.empty() ? t.equal : t.equalWithNotes);
    return;
  }
  // Two rules change the value itself: tags are ignored (the core reading
  // is kept) and merge keys are not merged. Else libyaml must have read the
  // input otherwise than the suite says.
  std::string reason;
  for (const char* rule : {"tags", "merge keys"})
    if (rules.count(rule)) reason += (reason.empty() ? "" : ", ") + std::string(rule);
  if (!reason.empty()) {
    t.add("read differently by rule: " + reason, id);
    return;
  }
  std::string suite = suiteEvents(quortest::readFile(dir + "/test.event").value_or(""));
  if (raw.events != suite) {
    t.add("valid YAML that libyaml reads otherwise than the suite's events", id);
    return;
  }
  std::string got;
  quorvane::appendValue(got, r->value, "", 0);
  ADD_FAILURE() << id << ": got " << got << ", want " << texts[0];
}

TEST(YamlTestSuite, RefusesErrorsAndReadsTheValuesTheRulesAccept) {
  std::string suites = quortest::suitesDir();
  if (suites.empty()) GTEST_SKIP() << quortest::kSuitesAbsent;
  if (!isDir(suites + "/yaml-test-suite")) GTEST_SKIP() << "the YAML test suite is absent (" << suites << ")";
  std::string root = suites + "/yaml-test-suite";
  Tally t;
  for (const std::string& id : caseDirs(root)) checkCase(root + "/" + id, id, t);

  int known = 0;
  for (const auto& [reason, ids] : t.known) known += static_cast<int>(ids.size());
  std::printf(
      "yaml-test-suite: %d cases ran; %d invalid inputs refused as expected; %d values equal, "
      "%d more equal with portability notes; %d valid inputs without in.json read; "
      "%d known differences\n",
      t.ran, t.refused, t.equal, t.equalWithNotes, t.noJSON, known);
  for (const auto& [reason, ids] : t.known) {
    std::string list;
    for (const std::string& id : ids) list += " " + id;
    std::printf("  %s (%zu):%s\n", reason.c_str(), ids.size(), list.c_str());
  }
  EXPECT_GT(t.ran, 0);
}

}  // namespace
}  // namespace quor::host
