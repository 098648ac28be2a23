/*
 * Finds the project file, reads it into a Config and resolves the project's directories.
 * loadConfig chains findConfig and readConfig; readConfig parses, normalizes and decodes the
 * document, then fills in path and root, which abs and the directory methods rely on. Environment
 * variables are looked up at each call, so they override the file even after it is loaded.
 */
#include "cli/config/config.h"

#include <sys/stat.h>

#include "cli/app/context.h"
#include "cli/app/program.h"
#include "host/fsutil/path.h"
#include "host/yaml/document.h"
#include "quorvane/json/json.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

// The single static object is the identity isNoConfig looks for. A status with the same text built
// elsewhere would not be recognised.
const Status& errNoConfig() {
  static const Status kErr =
      Status::Plain("no quor.yaml in this directory or above it (run 'quor init', or pass --config)");
  return kErr;
}

// Walks the chain of causes and compares addresses, so a wrapped error still counts.
bool isNoConfig(const Status& s) {
  const quorvane::Error* want = errNoConfig().error().get();
  for (const quorvane::Error* e = s.error().get(); e; e = e->cause.get()) {
    if (e == want) return true;
  }
  return false;
}

std::string Config::abs(std::string_view p) const {
  if (host::filepath::IsAbs(p)) return std::string(p);
  return host::filepath::Join(root, p);
}

std::string Config::RulesDir() const {
  // A relative value from the environment is returned as it stands, not joined to root as
  // rules.dir is.
  if (std::string env = getEnv("QUOR_RULES_DIR"); !env.empty()) return env;
  return abs(rules.dir.empty() ? "rules" : rules.dir);
}

std::string Config::OutDir() const {
  if (std::string env = getEnv("QUOR_OUT_DIR"); !env.empty()) return env;
  return abs(output.dir.empty() ? "build/rules" : output.dir);
}

std::string Config::ProposalsDir() const { return abs(proposals.dir.empty() ? ".quor/proposals" : proposals.dir); }

StatusOr<std::string> findConfig(const Cli& cli) {
  if (!cli.configPath.empty()) return cli.path(cli.configPath);
  if (std::string env = getEnv("QUOR_CONFIG"); !env.empty()) return env;
  auto start = host::filepath::Abs(cli.workDir());
  if (!start.ok()) return start.status();
  std::string dir = *start;
  for (;;) {
    for (std::string_view name : kConfigNames) {
      std::string candidate = host::filepath::Join(dir, name);
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0) return candidate;
    }
    std::string parent = host::filepath::Dir(dir);
    // Dir of the topmost directory is that directory itself, which ends the climb.
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return errNoConfig();
}

StatusOr<Config> readConfig(const std::string& path, host::fsutil::Origin origin, host::JsonErrors errors) {
  auto doc = host::readDocument(path, origin, errors);
  if (!doc.ok()) return Status::Wrap(path, doc.status());
  // The document as the JSON the decoder reads: numbers canonical, so that
  // a version written 1.0 is the integer 1.
  auto normalized = quorvane::normalize(doc->value);
  if (!normalized.ok()) return Status::Wrap(path, normalized.status());
  auto config = decodeConfig(*normalized, path);
  // Returned without another Wrap because decodeConfig already puts the path in front of its
  // messages.
  if (!config.ok()) return config;
  if (auto absPath = host::filepath::Abs(path); absPath.ok()) config->path = *absPath;
  config->root = host::filepath::Dir(config->path);
  return config;
}

StatusOr<Config> loadConfig(const Cli& cli) {
  auto path = findConfig(cli);
  if (!path.ok()) return path.status();
  // Must test the same two sources as findConfig, since it decides whether the file is treated as
  // named or as found.
  bool named = !cli.configPath.empty() || !getEnv("QUOR_CONFIG").empty();
  return readConfig(*path, named ? host::fsutil::Origin::kNamed : host::fsutil::Origin::kFound, cli.jsonErrors());
}

StatusOr<std::string> projectRoot(const Cli& cli) {
  // Any failure falls through, so a malformed project file also yields the working directory
  // instead of an error.
  if (auto config = loadConfig(cli); config.ok()) return config->root;
  return host::filepath::Abs(cli.workDir());
}

}  // namespace quor::cli
