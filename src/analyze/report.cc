// The report's two forms: the JSON record (members in declaration order, the
// map with its keys in byte order) and the "Rule inventory" Markdown text.
//
// Everything the Markdown shows of the scanned tree (the root, paths, schema
// names, library names and snippets) has its control characters written as
// visible escapes: the text goes to a terminal or into a file a person
// reads, and a file name holding a line feed must not forge a table row nor
// an escape sequence clear the screen. A "|" in a table cell is written
// "\|" (GitHub's tables end a cell at a bare "|", even inside a code span).
// The JSON form escapes by its own rules.
#include <string>

#include "analyze/analyze.h"
#include "quorvane/base/text.h"

namespace quor::analyze {

using quorvane::List;
using quorvane::Object;
using quorvane::Value;

namespace {

Value number(int64_t n) { return Value::NumberText(std::to_string(n)); }

// A piece of one Markdown line.
std::string shown(std::string_view s) { return quorvane::escapeControls(s); }

// A table cell: one line, and one cell ("|" would end it, even inside a
// code span).
std::string cell(std::string_view s) { return shown(quorvane::replaceAll(s, "|", "\\|")); }

}  // namespace

Object Schema::jsonValue() const {
  Object o = Object::New();
  o.Set("path", Value::String(path));
  o.Set("kind", Value::String(kind));
  if (names) {
    List l = List::New();
    for (const std::string& n : *names) l.push_back(Value::String(n));
    o.Set("names", l);
  } else {
    o.Set("names", Value::Null());
  }
  return o;
}

Object Hit::jsonValue() const {
  Object o = Object::New();
  o.Set("file", Value::String(file));
  o.Set("line", number(line));
  o.Set("language", Value::String(language));
  o.Set("library", Value::String(library));
  o.Set("kind", Value::String(kind));
  o.Set("snippet", Value::String(snippet));
  return o;
}

Object Report::jsonValue() const {
  Object o = Object::New();
  o.Set("root", Value::String(root));
  o.Set("filesScanned", number(files));
  if (tooLarge > 0) o.Set("filesTooLarge", number(tooLarge));
  List s = List::New();
  for (const Schema& schema : schemas) s.push_back(schema.jsonValue());
  o.Set("schemas", s);
  List h = List::New();
  for (const Hit& hit : hits) h.push_back(hit.jsonValue());
  o.Set("hits", h);
  Object counts = Object::New();  // std::map: already in byte order
  for (const auto& [name, n] : byLibrary) counts.Set(name, number(n));
  o.Set("byLibrary", counts);
  if (truncated) o.Set("truncated", Value::Bool(true));
  o.Set("note", Value::String(note));
  return o;
}

std::string Markdown(const Report& r) {
  std::string out = "# Rule inventory\n\n";
  out += r.note;
  out += "\n\nScanned ";
  out += std::to_string(r.files);
  out += " files under `";
  out += shown(quorvane::backslashToSlash(r.root));
  out += "`.";
  if (r.truncated) out += " The scan stopped early (limit reached); narrow it with --include.";
  if (r.tooLarge == 1) out += "\n\n1 file larger than 2 MiB was not read.";
  if (r.tooLarge > 1) out += "\n\n" + std::to_string(r.tooLarge) + " files larger than 2 MiB were not read.";
  out += "\n\n## API schemas (derive rules from these first)\n\n";
  if (r.schemas.empty()) {
    out += "None found.\n";
  } else {
    out += "| File | Kind | Schemas |\n|---|---|---|\n";
    for (const Schema& s : r.schemas) {
      out += "| `" + cell(s.path) + "` | " + cell(s.kind) + " | ";
      if (s.names) {
        for (size_t i = 0; i < s.names->size(); ++i) {
          if (i > 0) out += ", ";
          out += cell((*s.names)[i]);
        }
      }
      out += " |\n";
    }
  }
  out += "\n## Decisions in code\n\n";
  if (r.hits.empty()) {
    out += "None found.\n";
    return out;
  }
  out += "| Library | Hits |\n|---|---|\n";
  for (const auto& [name, n] : r.byLibrary) out += "| " + cell(name) + " | " + std::to_string(n) + " |\n";
  out += "\n| Where | Library | Code |\n|---|---|---|\n";
  for (const Hit& h : r.hits) {
    std::string code = cell(quorvane::replaceAll(h.snippet, "`", "'"));
    out += "| `" + cell(h.file) + ":" + std::to_string(h.line) + "` | " + cell(h.library) + " | `" + code + "` |\n";
  }
  return out;
}

}  // namespace quor::analyze
