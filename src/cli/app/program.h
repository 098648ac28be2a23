// The program's identity: its version, the name it calls itself in every
// message, and the address of its documentation.
#pragma once

#include <string>
#include <string_view>

// The maker's documentation site (help texts and the usage text name pages
// below it). A macro so that help texts can be plain string literals.
#define QUOR_DOCS_SITE "https://quorvane.dev"

namespace quor::cli {

inline constexpr std::string_view kProgramVersion = "1.0.0-alpha.5";
inline constexpr std::string_view kDocsSite = QUOR_DOCS_SITE;

// The program version; main sets it to kProgramVersion before anything runs.
extern std::string ProgramVersion;

// ProgramVersion, or kProgramVersion when it is empty.
std::string engineVersion();

// The name the program calls itself: QUOR_PROGRAM_NAME when it is exactly
// "quor" or "quorvane"; else "quorvane" when the invoked file name (after the
// last "/" or "\", lower-cased, a trailing ".exe" dropped) begins with
// "quorvane"; else "quor".
std::string ProgramName(std::string_view invoked);

// An environment variable's value; empty when it is unset.
std::string getEnv(const char* name);

}  // namespace quor::cli
