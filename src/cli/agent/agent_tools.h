// The AI tools `agent install` writes instruction files for, and the marker
// lines of the managed block it keeps in shared files. doctor looks for the
// begin marker's word; shell completion offers the tool names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quor::cli {

// In this order: the default selection and the set of accepted names.
inline constexpr std::string_view kAgentTools[] = {"claude", "codex", "cursor", "copilot", "gemini"};

inline std::vector<std::string> agentTools() { return {std::begin(kAgentTools), std::end(kAgentTools)}; }

// The first and last line of the managed block, searched for as exact texts.
inline constexpr std::string_view kBlockBegin =
    "<!-- quor:begin (written by 'quor agent install'; edit outside this block) -->";
inline constexpr std::string_view kBlockEnd = "<!-- quor:end -->";

// The text that shows a file holds the managed block.
inline constexpr std::string_view kBlockMarker = "quor:begin";

}  // namespace quor::cli
