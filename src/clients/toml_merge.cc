// The TOML merge edits lines instead of reading the file into values and
// writing it back: every byte outside the server's own table stays as the
// user wrote it, comments and layout too, which a round trip through values
// would lose. A line-based edit is only safe on lines that are statements,
// so the text is first scanned for multi-line strings and arrays, and a
// text that a TOML reader would refuse (a table or key defined twice, a
// header that is none, an unclosed string) is refused as it is rather than
// edited into another invalid file.
#include "clients/toml_merge.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "quorvane/base/text.h"
#include "quorvane/json/json.h"
#include "quorvane/pattern/regex.h"

namespace quor::clients {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

// The TOML patterns run in Latin-1 mode: every byte is one character, so a
// line holding bytes that are not UTF-8 (in a comment, say) is still seen
// for what it is instead of silently matching nothing.
RE2::Options latin1() { return quorvane::regexOptions(quorvane::RegexEncoding::Latin1); }

// A pattern for a TOML key as a line may write it: bare, in double quotes
// or in single quotes (the text itself, matched literally).
std::string keyForms(std::string_view text) {
  const std::string q = RE2::QuoteMeta(text);
  return "(?:" + q + "|\"" + q + "\"|'" + q + "')";
}

Status inlineOrDotted(std::string_view name) {
  return Status::Plain(quorvane::quote(name) +
                       " is defined inline or with dotted keys; edit it by hand (quor mcp install --print shows the "
                       "entry)");
}

// The refusal of a text that is no valid TOML, with what is wrong.
Status notTOML(std::string_view what) {
  return Status::Plain("not valid TOML (" + std::string(what) +
                       "); edit it by hand (quor mcp install --print shows the entry)");
}

bool blankOrComment(std::string_view line) {
  std::string_view t = quorvane::trimSpace(line);
  return t.empty() || t[0] == '#';
}

bool bareKey(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// One key of a TOML key path at text[i...] (bare, "basic" with its
// escapes, or 'literal'), decoded, with i moved past it; none when there is
// no key there.
std::optional<std::string> keyPart(std::string_view text, size_t& i) {
  if (i >= text.size()) return std::nullopt;
  const char c = text[i];
  if (c == '\'') {
    const size_t close = text.find('\'', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string key(text.substr(i + 1, close - i - 1));
    i = close + 1;
    return key;
  }
  if (c == '"') {
    size_t close = i + 1;
    while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
    if (close >= text.size()) return std::nullopt;
    const std::string_view token = text.substr(i, close + 1 - i);
    i = close + 1;
    // The escapes of a basic string are those of a JSON string, but for
    // \UXXXXXXXX: a key written with one is known by its text as written.
    if (token.find("\\U") != std::string_view::npos) return std::string(token);
    auto decoded = quorvane::ParseJSON(token);
    if (!decoded.ok() || !decoded->isString()) return std::nullopt;
    return std::string(decoded->asString());
  }
  const size_t start = i;
  while (i < text.size() && bareKey(text.substr(i, 1))) ++i;
  if (i == start) return std::nullopt;
  return std::string(text.substr(start, i - start));
}

// A dotted key path at text[i...], blanks allowed around its dots, with i
// moved past it (and the blanks after it); none when there is none.
std::optional<std::vector<std::string>> keyPath(std::string_view text, size_t& i) {
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  std::vector<std::string> path;
  blanks();
  for (;;) {
    std::optional<std::string> part = keyPart(text, i);
    if (!part) return std::nullopt;
    path.push_back(std::move(*part));
    blanks();
    if (i >= text.size() || text[i] != '.') return path;
    ++i;
    blanks();
  }
}

// A table header as TOML writes it: "[" or "[[", a dotted key path (its
// parts bare or quoted, blanks around them), "]" or "]]", then blanks and
// an optional comment. Tables are known by their decoded paths, so a
// header that quotes a part ("mcp_servers".x) or holds a bracket inside a
// quoted part ("a]b") is the table it names.
struct Header {
  std::vector<std::string> path;
  bool array = false;  // [[...]], an element of an array of tables
};

std::optional<Header> tableHeader(std::string_view line) {
  const std::string_view t = quorvane::trimSpace(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  Header h;
  h.array = t.size() > 1 && t[1] == '[';
  size_t at = h.array ? 2 : 1;
  std::optional<std::vector<std::string>> path = keyPath(t, at);
  const std::string_view close = h.array ? "]]" : "]";
  if (!path || t.substr(at, close.size()) != close) return std::nullopt;
  at += close.size();
  while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
  if (at < t.size() && t[at] != '#') return std::nullopt;
  h.path = std::move(*path);
  return h;
}

// Where each line of a TOML text begins: at the top of a statement (outside
// every string, at bracket depth 0), where a table header, a key or a
// comment may stand, or inside a multi-line string ("""...""" or
// '''...''') or a multi-line array or inline table, where such text is
// only a value. A line-based edit looks at statement lines alone.
struct TomlLines {
  std::vector<bool> statement;  // per line
  bool closed = true;           // the text ends outside every string and bracket
};

// The length of the run of ch at text[i...].
size_t runOf(std::string_view text, size_t i, char ch) {
  size_t n = 0;
  while (i + n < text.size() && text[i + n] == ch) ++n;
  return n;
}

TomlLines scanToml(const std::vector<std::string_view>& lines) {
  enum class In { kCode, kBasic, kLiteral };  // kBasic, kLiteral: multi-line strings
  TomlLines out;
  In in = In::kCode;
  int depth = 0;
  for (std::string_view line : lines) {
    const bool statement = in == In::kCode && depth == 0;
    out.statement.push_back(statement);
    // A header's brackets are not values, nor are the quotes of its keys.
    if (statement && tableHeader(line)) continue;
    for (size_t i = 0; i < line.size();) {
      const char c = line[i];
      if (in != In::kCode) {
        const char quote = in == In::kBasic ? '"' : '\'';
        if (in == In::kBasic && c == '\\') {
          i += 2;  // an escaped character; at the end of a line, a line continuation
          continue;
        }
        if (c == quote && runOf(line, i, quote) >= 3) {
          // Up to two quotes before the closing three belong to the string.
          i += std::min<size_t>(runOf(line, i, quote), 5);
          in = In::kCode;
          continue;
        }
        ++i;
        continue;
      }
      if (c == '#') break;
      if (c == '"' || c == '\'') {
        if (runOf(line, i, c) >= 3) {
          in = c == '"' ? In::kBasic : In::kLiteral;
          i += 3;
          continue;
        }
        // A one-line string ends on its line (an unclosed one is invalid and
        // ends with it).
        size_t j = i + 1;
        while (j < line.size() && line[j] != c) j += (c == '"' && line[j] == '\\') ? 2 : 1;
        i = j + 1;
        continue;
      }
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && depth > 0) --depth;
      ++i;
    }
  }
  out.closed = in == In::kCode && depth == 0;
  return out;
}

// A key path as a line writes it: each part bare or quoted, joined by dots.
std::string pathText(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& part : path) {
    if (!out.empty()) out.push_back('.');
    out += tomlKey(part);
  }
  return out;
}

// Refuses a TOML text that defines a table or a key twice: a line edit of
// the first of two tables would leave the file as invalid as it was, with
// the entry in one of them. Each table and key is known by its decoded path
// (a = 1 and "a" = 1 are one key), and each element of an array of tables
// ([[a]]) by its place in the array, so that its tables and keys may repeat
// those of the element before.
Status definedOnce(const std::vector<std::string_view>& lines, const TomlLines& scanned) {
  using Name = std::vector<std::pair<std::string, int>>;  // part, element of an array of tables (-1: none)
  std::set<Name> defined;
  std::map<Name, int> elements;  // arrays of tables, by their path, with the number of elements so far
  // The path with each part that names an array of tables taken as its
  // latest element.
  auto resolve = [&](const std::vector<std::string>& path, size_t parts) {
    Name name;
    for (size_t k = 0; k < parts; ++k) {
      name.emplace_back(path[k], -1);
      if (auto it = elements.find(name); it != elements.end()) name.back().second = it->second;
    }
    return name;
  };
  Name table;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!scanned.statement[i]) continue;
    const std::string_view line = lines[i];
    const std::string_view t = quorvane::trimSpace(line);
    if (t.empty() || t[0] == '#') continue;
    if (t[0] == '[') {
      std::optional<Header> header = tableHeader(t);
      if (!header) return notTOML(quorvane::quote(t) + " is not a table header");
      const std::vector<std::string>& path = header->path;
      if (header->array) {
        Name key = resolve(path, path.size() - 1);
        key.emplace_back(path.back(), -1);
        table = key;
        table.back().second = ++elements[key];
        continue;
      }
      table = resolve(path, path.size());
      if (!defined.insert(table).second)
        return notTOML("the table " + quorvane::quote(pathText(path)) + " is repeated");
      continue;
    }
    size_t at = 0;
    std::optional<std::vector<std::string>> path = keyPath(t, at);
    if (!path || at >= t.size() || t[at] != '=') continue;
    Name key = table;
    for (std::string& part : *path) key.emplace_back(std::move(part), -1);
    if (!defined.insert(key).second) {
      std::vector<std::string> full;
      for (const auto& [part, element] : key) full.push_back(part);
      return notTOML("the key " + quorvane::quote(pathText(full)) + " is repeated");
    }
  }
  return Status::Ok();
}

}  // namespace

StatusOr<Merge> mergeTOML(std::string_view before, std::string_view key, bool force, std::string_view name,
                          std::string_view command, const std::vector<std::string>& args) {
  const std::string block = tomlBlock(key, name, command, args);
  std::string text = quorvane::crlfToLF(before);
  // A byte order mark is no part of the first line: the table it opens is
  // seen, and a new text keeps the mark in front.
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  const bool bom = std::string_view(text).starts_with(kBOM);
  if (bom) text.erase(0, kBOM.size());
  const std::vector<std::string_view> lines = quorvane::split(text, '\n');
  // The server's table and the servers table, by their decoded paths: a
  // header may write each part bare, double- or single-quoted.
  const std::vector<std::string> own = {std::string(key), std::string(name)};
  const std::vector<std::string> servers = {std::string(key)};
  auto subOfOwn = [&](const std::vector<std::string>& path) {
    return path.size() > own.size() && std::equal(own.begin(), own.end(), path.begin());
  };

  // Refuse what a line-based edit cannot replace: the server as an inline
  // table or with dotted keys, inside the servers table or at the top level,
  // and the servers table itself written inline at the top level (a table
  // appended after it would define it a second time). Keys may be bare,
  // double-quoted or single-quoted, and dotted keys may have blanks around
  // their dots; a key is also known by what it decodes to ("quor\u0076ane"
  // is the server). Refused, the file is left as it is.
  const std::string n = keyForms(name);
  const std::string k = keyForms(key);
  const RE2 inServers("^\\s*" + n + "\\s*[=.]", latin1());
  const RE2 topLevel("^\\s*" + k + "\\s*\\.\\s*" + n + "\\s*[=.]", latin1());
  const RE2 inlineServers("^\\s*" + k + "\\s*=", latin1());
  // Lines inside multi-line strings and arrays are values, never headers
  // or keys: a header written in a string must not be taken for the
  // server's table. A text that ends inside one is no TOML at all, and is
  // left as it is.
  const TomlLines scanned = scanToml(lines);
  if (!scanned.closed) return notTOML("a string or an array is not closed");
  if (Status s = definedOnce(lines, scanned); !s.ok()) return s;
  bool inTable = false;
  std::vector<std::string> current;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!scanned.statement[i]) continue;
    const std::string_view line = lines[i];
    if (std::optional<Header> h = tableHeader(line)) {
      current = std::move(h->path);
      inTable = true;
      continue;
    }
    const bool inServersTable = inTable && current == servers;
    if ((inServersTable && RE2::PartialMatch(line, inServers)) || (!inTable && RE2::PartialMatch(line, topLevel))) {
      return inlineOrDotted(name);
    }
    if (!inTable && RE2::PartialMatch(line, inlineServers)) return inlineOrDotted(key);
    const std::string_view t = quorvane::trimSpace(line);
    size_t at = 0;
    std::optional<std::vector<std::string>> path = keyPath(t, at);
    if (!path || at >= t.size() || t[at] != '=') continue;
    const std::vector<std::string>& p = *path;
    if ((inServersTable && p[0] == name) || (!inTable && p.size() > 1 && p[0] == key && p[1] == name)) {
      return inlineOrDotted(name);
    }
    if (!inTable && p.size() == 1 && p[0] == key) return inlineOrDotted(key);
  }

  // The server's table runs from its header to the next header that is not
  // one of its sub-tables (its environment table, say), or to the end.
  size_t start = std::string::npos;
  size_t end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<Header> h = scanned.statement[i] ? tableHeader(lines[i]) : std::nullopt;
    if (!h) continue;
    if (start == std::string::npos) {
      if (h->path == own) start = i;
      continue;
    }
    if (!subOfOwn(h->path)) {
      end = i;
      break;
    }
  }

  Merge m;
  if (bom) m.after = kBOM;
  if (start == std::string::npos) {
    if (quorvane::trimSpace(text).empty()) {
      m.after += block;
    } else {
      m.after += text;
      if (m.after.back() != '\n') m.after.push_back('\n');
      m.after += "\n" + block;
    }
    return m;
  }

  // Comments and blank lines after the table belong to what follows it.
  while (end > start + 1 && scanned.statement[end - 1] && blankOrComment(lines[end - 1])) --end;
  const std::span<const std::string_view> all(lines);
  std::string found = quorvane::join(all.subspan(start, end - start), "\n");
  while (!found.empty() && found.back() == '\n') found.pop_back();
  found.push_back('\n');
  m.exists = true;
  m.same = found == block;
  if (m.same || !force) {
    m.after = std::string(before);
    return m;
  }
  std::string head = quorvane::join(all.first(start), "\n");
  if (!head.empty()) head.push_back('\n');
  const std::string tail = quorvane::join(all.subspan(end), "\n");
  std::string replacement = block;
  if (!tail.empty() && tail[0] != '\n') replacement.push_back('\n');
  m.after += head + replacement + tail;
  return m;
}

std::string tomlBlock(std::string_view key, std::string_view name, std::string_view command,
                      const std::vector<std::string>& args) {
  std::string out = "[" + std::string(key) + "." + tomlKey(name) + "]\ncommand = " + tomlString(command) + "\nargs = [";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += tomlString(args[i]);
  }
  out += "]\n";
  return out;
}

std::string tomlString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string tomlKey(std::string_view text) { return bareKey(text) ? std::string(text) : tomlString(text); }

}  // namespace quor::clients
