// These scans read raw bytes: the patterns involved are made of ASCII
// characters only, so a byte that is not valid UTF-8 can never be part of a
// match and needs no special care.
#include "analyze/schemas.h"

#include <re2/re2.h>

#include "analyze/tables.h"

namespace quor::analyze {

namespace {

re2::StringPiece piece(std::string_view s) { return {s.data(), s.size()}; }

}  // namespace

Names openapiSchemas(std::string_view text) {
  constexpr std::string_view kBlock = "\n  schemas:";
  const SchemaPatterns& p = schemaPatterns();
  size_t at = text.find(kBlock);
  if (at == std::string_view::npos) {
    size_t quoted = text.find("\"schemas\"");
    if (quoted == std::string_view::npos) return std::nullopt;
    return topKeys(text.substr(quoted));
  }
  std::string_view block = text.substr(at + kBlock.size());
  re2::StringPiece end;
  if (p.yamlBlockEnd->Match(piece(block), 0, block.size(), re2::RE2::UNANCHORED, &end, 1))
    block = block.substr(0, static_cast<size_t>(end.data() - block.data()));
  std::vector<std::string> names;
  re2::StringPiece m[2];
  size_t pos = 0;
  // Matches start at a line start and use at least five bytes, so the
  // search always moves on.
  while (pos < block.size() && p.yamlName->Match(piece(block), pos, block.size(), re2::RE2::UNANCHORED, m, 2)) {
    names.emplace_back(m[1].data(), m[1].size());
    pos = static_cast<size_t>(m[0].data() - block.data()) + m[0].size();
  }
  if (names.empty()) return std::nullopt;
  return names;
}

Names jsonSchemaDefs(std::string_view text) {
  re2::StringPiece m;
  if (!schemaPatterns().jsonDefs->Match(piece(text), 0, text.size(), re2::RE2::UNANCHORED, &m, 1))
    return std::vector<std::string>{};
  return topKeys(text.substr(static_cast<size_t>(m.data() - text.data())));
}

Names topKeys(std::string_view text) {
  size_t i = text.find('{');
  if (i == std::string_view::npos) return std::nullopt;
  std::vector<std::string> keys;
  int depth = 0;
  bool inString = false, escaped = false;
  size_t start = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        if (depth == 1) {
          size_t j = i + 1;
          while (j < text.size() && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) ++j;
          if (j < text.size() && text[j] == ':') keys.emplace_back(text.substr(start, i - start));
        }
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      start = i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 1) break;
      --depth;
    }
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

}  // namespace quor::analyze
