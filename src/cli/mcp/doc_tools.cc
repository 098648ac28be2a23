#include "cli/mcp/doc_tools.h"

#include <string>
#include <vector>

#include "assets/assets.h"
#include "cli/mcp/project_tools.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

// The cookbook lines the operator reference adds stop once the answer holds
// more lines than this.
constexpr size_t kReferenceLines = 40;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace

StatusOr<std::string> docSection(std::string_view topic, std::string_view section) {
  std::optional<std::string_view> doc = assets::Doc(topic);
  if (!doc) {
    return Status::Plain("unknown topic " + quorvane::quote(topic) + " (" +
                         quorvane::joinKeys(assets::docFiles(), ", ") + ")");
  }
  if (!section.empty()) {
    if (std::optional<std::string> found = assets::Section(*doc, section)) return *found;
    return Status::Plain("no section " + quorvane::quote(section) + "; the sections are:\n" +
                         joinLines(assets::Headings(*doc)));
  }
  if (topic == "specification") return "Sections:\n" + joinLines(assets::Headings(*doc));
  return std::string(*doc);
}

StatusOr<Value> getSpecSection(const Object& arguments) {
  auto text = docSection("specification", argString(arguments, "section"));
  if (!text.ok()) return text.status();
  return Value::String(std::move(*text));
}

StatusOr<Value> getAuthoringGuide(const Object& arguments) {
  auto text = docSection(argString(arguments, "topic"), argString(arguments, "section"));
  if (!text.ok()) return text.status();
  return Value::String(std::move(*text));
}

StatusOr<Value> getOperatorReference(const Object& arguments) {
  const std::string op = argString(arguments, "operator");
  std::string_view spec = assets::Doc("specification").value_or("");
  const std::string operators = assets::Section(spec, "4.3").value_or("");
  if (op.empty()) return Value::String(operators);

  const std::string quoted = "`" + op + "`";
  std::vector<std::string> kept;
  for (std::string_view line : splitLines(operators)) {
    if (line.find(quoted) != std::string_view::npos) kept.emplace_back(line);
  }
  if (std::optional<std::string_view> cookbook = assets::Doc("cookbook")) {
    const std::string asOp = "op: " + op + ",";
    for (std::string_view line : splitLines(*cookbook)) {
      if (line.find(asOp) == std::string_view::npos && line.find(quoted) == std::string_view::npos) continue;
      kept.emplace_back(line);
      if (kept.size() > kReferenceLines) break;
    }
  }
  if (kept.empty()) {
    return Status::Plain("operator " + quorvane::quote(op) +
                         " is not in the specification; call without operator for the list");
  }
  return Value::String(joinLines(kept));
}

}  // namespace quor::cli
