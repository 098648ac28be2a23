// The documentation and agent templates that the program carries inside
// itself: the agent server serves the documents (quor://docs/ resources and
// the documentation tools), and `agent install` writes instruction files
// from the templates, without anything installed beside the program.
//
// Everything here reads a fixed set built into the binary; nothing touches
// the file system. Texts returned as string_view live as long as the
// program.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::assets {

// The content of "templates/agents/" + name, such as "playbook.md" or
// "claude-agents/quor-author.md". The names are fixed by the program, so a
// missing one is a defect of the build: it throws std::logic_error
// "assets: no template <name>", which the top of the command turns into an
// internal error with status 1.
std::string_view Template(std::string_view name);

// The file names in templates/agents/claude-agents, sorted by bytes:
// quor-analyst.md, quor-author.md, quor-reviewer.md, quor-tester.md.
std::vector<std::string> ClaudeAgents();

// Documentation topic to file name under docs/: authoring, cookbook,
// enforcement, naming, openapi, specification (iteration is in ascending
// byte order of topic).
const std::map<std::string, std::string, std::less<>>& docFiles();

// The document of a topic of docFiles; nothing for any other text (a file
// name such as "SPECIFICATION.md" included).
std::optional<std::string_view> Doc(std::string_view topic);

// The section of a Markdown document under the first heading, in document
// order and of any level, that `matches` the query (trimmed of white space
// and lower-cased; the heading text likewise): the heading line and every
// line up to the next heading of the same or a higher level (fewer "#"),
// joined with "\n". Lines are split at "\n" (a carriage return stays part of
// its line); a "#" line inside a ``` code fence is no heading. Nothing for an
// empty query or when no heading matches.
std::optional<std::string> Section(std::string_view document, std::string_view query);

// The lines outside code fences that begin with "## " or "### ", whole and
// unchanged, in document order.
std::vector<std::string> Headings(std::string_view document);

// The heading test of Section, on a heading text and a query as Section
// passes them (trimmed, lower-cased). An empty query matches nothing. A
// query of digits and dots is a section number: one trailing "." is dropped
// and the heading must begin with the number followed by " " or ". " (so
// "4" matches "4. expressions" but not "4.3 operators"). Any other query
// matches when the heading contains it.
bool matches(std::string_view heading, std::string_view query);

}  // namespace quor::assets
