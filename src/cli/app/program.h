// The program's identity: its version, the name it calls itself in every
// message, the platform it was built for, and the maker's addresses.
#pragma once

#include <string>
#include <string_view>

// The maker's addresses, all in this one place. The build sets them (CMake
// cache variables of the same names, see src/cli/CMakeLists.txt); the values
// below serve builds that do not. Macros, so that help texts and file
// templates can be plain string literals.
//
// The documentation site: help texts, the usage text and the files init
// writes name pages below it.
#ifndef QUOR_DOCS_SITE
#define QUOR_DOCS_SITE "https://quorvane.dev"
#endif
// The plain-text file that holds the latest released version (doctor).
#ifndef QUOR_LATEST_VERSION_URL
#define QUOR_LATEST_VERSION_URL "https://quorvane.dev/download/latest/VERSION"
#endif
// The installation page (doctor's advice when a newer release exists).
#ifndef QUOR_INSTALL_URL
#define QUOR_INSTALL_URL "https://quorvane.dev/get-started/install/"
#endif
// The reference page of the project file (quor.yaml's first line, doctor).
#ifndef QUOR_PROJECT_CONFIG_URL
#define QUOR_PROJECT_CONFIG_URL "https://quorvane.dev/reference/project-config/"
#endif
// The Maven group of the Java engine library (artifact quorvane-core).
#ifndef QUOR_MAVEN_GROUP
#define QUOR_MAVEN_GROUP "dev.quorvane"
#endif
// The module path of the Go engine library.
#ifndef QUOR_GO_MODULE
#define QUOR_GO_MODULE "quorvane.dev/go/quorvane"
#endif
// The platform of the build as the platform text names it: the system
// ("linux") and the machine ("amd64", "arm64").
#ifndef QUOR_BUILD_OS
#define QUOR_BUILD_OS "linux"
#endif
#ifndef QUOR_BUILD_ARCH
#if defined(__x86_64__)
#define QUOR_BUILD_ARCH "amd64"
#elif defined(__aarch64__)
#define QUOR_BUILD_ARCH "arm64"
#else
#define QUOR_BUILD_ARCH "unknown"
#endif
#endif

namespace quor::cli {

inline constexpr std::string_view kProgramVersion = "1.0.0-alpha.5";
inline constexpr std::string_view kDocsSite = QUOR_DOCS_SITE;
inline constexpr std::string_view kLatestVersionURL = QUOR_LATEST_VERSION_URL;
inline constexpr std::string_view kInstallURL = QUOR_INSTALL_URL;
inline constexpr std::string_view kProjectConfigURL = QUOR_PROJECT_CONFIG_URL;
inline constexpr std::string_view kMavenGroup = QUOR_MAVEN_GROUP;
inline constexpr std::string_view kGoModule = QUOR_GO_MODULE;
inline constexpr std::string_view kBuildOS = QUOR_BUILD_OS;
inline constexpr std::string_view kBuildArch = QUOR_BUILD_ARCH;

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
