// The documentation tools of the agent server: sections of the embedded
// language specification and guides, and the operator reference. They read
// only the documents built into the program, never the project, and answer
// with plain text.
#pragma once

#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::cli {

// One topic's document (see assets::docFiles), or one section of it; for
// the specification without a section, the list of its headings. Errors:
// "unknown topic %q (<topics>)", "no section %q; the sections are:\n<the
// heading lines>".
quorvane::StatusOr<std::string> docSection(std::string_view topic, std::string_view section);

// get_spec_section {section}.
quorvane::StatusOr<quorvane::Value> getSpecSection(const quorvane::Object& arguments);
// get_authoring_guide {topic, section}: any topic of the documents,
// "specification" included.
quorvane::StatusOr<quorvane::Value> getAuthoringGuide(const quorvane::Object& arguments);
// get_operator_reference {operator}: the operators section whole, or the
// lines of it and of the cookbook that name the operator. Error: "operator
// %q is not in the specification; call without operator for the list".
quorvane::StatusOr<quorvane::Value> getOperatorReference(const quorvane::Object& arguments);

}  // namespace quor::cli
