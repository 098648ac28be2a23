/*
 * Finds documents embedded in the program and cuts a section or matching lines out of them.
 * docSection looks up the document, picks the section and words the errors; getSpecSection and
 * getAuthoringGuide read their arguments, call it and wrap its text in a string value.
 * getOperatorReference goes to the assets directly and filters two documents line by line. Nothing
 * is kept here between calls.
 */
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
                         quorvane::join(assets::Headings(*doc), "\n"));
  }
  if (topic == "specification") return "Sections:\n" + quorvane::join(assets::Headings(*doc), "\n");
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

  // The backticks are part of the search, so asking for min does not match a line that only holds
  // `minLength`.
  const std::string quoted = "`" + op + "`";
  std::vector<std::string> kept;
  for (std::string_view line : quorvane::split(operators, '\n')) {
    if (line.find(quoted) != std::string_view::npos) kept.emplace_back(line);
  }
  if (std::optional<std::string_view> cookbook = assets::Doc("cookbook")) {
    // The comma ends the name: "op: min," does not match "op: minLength,".
    const std::string asOp = "op: " + op + ",";
    for (std::string_view line : quorvane::split(*cookbook, '\n')) {
      if (line.find(asOp) == std::string_view::npos && line.find(quoted) == std::string_view::npos) continue;
      kept.emplace_back(line);
      // The count includes the lines kept from the specification and is tested after the add: 38
      // of those leave room for three cookbook lines, and 45 still let one in.
      if (kept.size() > kReferenceLines) break;
    }
  }
  if (kept.empty()) {
    return Status::Plain("operator " + quorvane::quote(op) +
                         " is not in the specification; call without operator for the list");
  }
  return Value::String(quorvane::join(kept, "\n"));
}

}  // namespace quor::cli
