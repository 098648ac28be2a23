/*
 * Builds small file trees under a unique temporary directory that is removed with its Tree object.
 * Entries are named relative to that root, and missing parents are made first. Apart from mkdir,
 * which reports nothing, a failed step throws.
 */
#include "tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace analyzetest {

namespace {

void mkdirs(const std::string& dir) {
  // For "/tmp/a/b" this makes "/tmp", "/tmp/a" and "/tmp/a/b" in turn. Results are ignored because
  // mkdir fails on directories that already exist.
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
}

std::string parentOf(const std::string& p) { return p.substr(0, p.rfind('/')); }

}  // namespace

Tree::Tree() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quor-analyze-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so path_ can be set only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// rm copes with trees deeper than a path can name and with unreadable parts.
Tree::~Tree() {
  std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf -- '" + path_ + "'";
  (void)std::system(cmd.c_str());
}

void Tree::write(const std::string& rel, const std::string& content) const {
  std::string p = at(rel);
  mkdirs(parentOf(p));
  std::ofstream out(p, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p);
}

void Tree::mkdir(const std::string& rel) const { mkdirs(at(rel)); }

void Tree::link(const std::string& target, const std::string& rel) const {
  std::string p = at(rel);
  mkdirs(parentOf(p));
  if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink failed");
}

void Tree::fifo(const std::string& rel) const {
  std::string p = at(rel);
  mkdirs(parentOf(p));
  if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

}  // namespace analyzetest
