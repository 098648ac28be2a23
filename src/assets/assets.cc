// Lookups over the embedded set. The set is a handful of files, so every
// lookup is a scan of the generated table; the maps below are built once,
// on first use, and only read afterwards.
#include "assets/assets.h"

#include <algorithm>
#include <stdexcept>

#include "assets/embedded.h"
#include "quorvane/base/text.h"
#include "quorvane/base/utf8.h"

namespace quor::assets {

namespace {

// Finds embedded documents and templates by name, and cuts sections and headings out of Markdown
// text. Template, ClaudeAgents and Doc all go through files(), a map from path to embedded text;
// Doc first turns its topic into a file name with docFiles. Section and Headings work on whatever
// text the caller passes and ignore lines inside code fences, with matches deciding which heading
// Section takes.
constexpr std::string_view kTemplates = "templates/agents/";
constexpr std::string_view kClaudeAgents = "templates/agents/claude-agents/";
constexpr std::string_view kDocs = "docs/";

// The map is never deleted, so it stays usable while other statics are destroyed at exit. Keys are
// copies, values are views of the embedded bytes, and std::less<> lets find take a string_view
// without building a string.
const std::map<std::string, std::string_view, std::less<>>& files() {
  static const auto* const table = [] {
    auto* m = new std::map<std::string, std::string_view, std::less<>>();
    for (const detail::EmbeddedFile& f : detail::embeddedFiles()) m->emplace(std::string(f.path), f.text);
    return m;
  }();
  return *table;
}

std::optional<std::string_view> file(std::string_view path) {
  const auto& m = files();
  auto it = m.find(path);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

bool isFence(std::string_view line) { return line.size() >= 3 && line.substr(0, 3) == "```"; }

// all_of is true for an empty range, hence the separate test for an empty query.
bool sectionNumber(std::string_view query) {
  return !query.empty() &&
         std::all_of(query.begin(), query.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::string_view Template(std::string_view name) {
  std::string path(kTemplates);
  path += name;
  if (auto text = file(path)) return *text;
  throw std::logic_error("assets: no template " + std::string(name));
}

// The names come back without their directory; agentFiles puts "claude-agents/" in front again
// before it calls Template.
std::vector<std::string> ClaudeAgents() {
  std::vector<std::string> names;
  for (const auto& [path, text] : files()) {
    if (path.size() <= kClaudeAgents.size() || path.compare(0, kClaudeAgents.size(), kClaudeAgents) != 0) continue;
    std::string rest = path.substr(kClaudeAgents.size());
    // A remaining "/" means the file lies in a deeper directory, which is left out.
    if (rest.find('/') == std::string::npos) names.push_back(std::move(rest));
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::map<std::string, std::string, std::less<>>& docFiles() {
  static const auto* const topics = new std::map<std::string, std::string, std::less<>>{
      {"specification", "SPECIFICATION.md"},
      {"authoring", "authoring-guidelines.md"},
      {"naming", "naming-conventions.md"},
      {"enforcement", "enforcement-guide.md"},
      {"openapi", "openapi.md"},
      {"cookbook", "cookbook.md"},
  };
  return *topics;
}

// The text of the caller is only a key into docFiles and never becomes part of a path, so a file
// name or "../" finds nothing.
std::optional<std::string_view> Doc(std::string_view topic) {
  const auto& topics = docFiles();
  auto it = topics.find(topic);
  if (it == topics.end()) return std::nullopt;
  return file(std::string(kDocs) + it->second);
}

bool matches(std::string_view heading, std::string_view query) {
  if (query.empty()) return false;
  if (sectionNumber(query)) {
    std::string_view number = query;
    if (number.back() == '.') number.remove_suffix(1);
    if (heading.size() < number.size() || heading.substr(0, number.size()) != number) return false;
    std::string_view after = heading.substr(number.size());
    // Looking at what follows the number keeps "3.1" from matching "3.10 lists", where "0 lists"
    // is left. substr gives an empty view when nothing follows, so a heading that is just the
    // number does not match.
    return after.substr(0, 1) == " " || after.substr(0, 2) == ". ";
  }
  return heading.find(query) != std::string_view::npos;
}

std::optional<std::string> Section(std::string_view document, std::string_view query) {
  const std::string q = quorvane::toLower(quorvane::trimSpace(query));
  const std::vector<std::string_view> lines = quorvane::split(document, '\n');
  bool fence = false;
  // lines.size() stands for "not found yet", as no line has that index.
  size_t start = lines.size();
  size_t level = 0;
  size_t end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (isFence(line)) {
      fence = !fence;
      continue;
    }
    if (fence || line.empty() || line[0] != '#') continue;
    size_t marks = line.find_first_not_of('#');
    // A line made only of "#" has no other character; without this, substr(npos) would throw.
    if (marks == std::string_view::npos) marks = line.size();
    if (start == lines.size()) {
      if (matches(quorvane::toLower(quorvane::trimSpace(line.substr(marks))), q)) {
        start = i;
        level = marks;
      }
    } else if (marks <= level) {
      // After a "## " heading the level is 2: "### " has 3 marks and stays inside, the next "## "
      // ends the section. If none comes, end keeps its first value and the section runs to the
      // last line.
      end = i;
      break;
    }
  }
  if (start == lines.size()) return std::nullopt;
  std::string out;
  for (size_t i = start; i < end; ++i) {
    // split removed the line feeds, so they are put back between lines only.
    if (i > start) out += '\n';
    out += lines[i];
  }
  return out;
}

std::vector<std::string> Headings(std::string_view document) {
  std::vector<std::string> out;
  bool fence = false;
  for (std::string_view line : quorvane::split(document, '\n')) {
    if (isFence(line)) {
      fence = !fence;
      continue;
    }
    if (fence) continue;
    // A fourth "#" stands where the space must be, so deeper headings are left out.
    if (line.substr(0, 3) == "## " || line.substr(0, 4) == "### ") out.emplace_back(line);
  }
  return out;
}

}  // namespace quor::assets
