// A scoped temporary directory for tests that touch files, with helpers to
// lay out a tree in it, and a scoped environment variable.
#pragma once

#include <optional>
#include <string>

namespace quortest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string at(const std::string& rel) const;
  // Writes a file below the directory, creating its parent directories.
  void write(const std::string& rel, const std::string& content = "") const;
  void mkdir(const std::string& rel) const;
  // A symbolic link at rel pointing to target (as written).
  void link(const std::string& target, const std::string& rel) const;
  // A FIFO at rel.
  void fifo(const std::string& rel) const;

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of
// the object and restores the old state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory (and $PWD) for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();

 private:
  std::string old_;
  ScopedEnv pwd_;
};

}  // namespace quortest
