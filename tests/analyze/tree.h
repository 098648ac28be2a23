// A scoped temporary directory in which a test lays out a small file tree.
#pragma once

#include <string>

namespace analyzetest {

class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file, creating its parent directories.
  void write(const std::string& rel, const std::string& content = "") const;
  void mkdir(const std::string& rel) const;
  // A symbolic link at rel pointing to target (as written).
  void link(const std::string& target, const std::string& rel) const;
  void fifo(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace analyzetest
