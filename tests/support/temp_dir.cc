/*
 * Builds a unique directory under $TMPDIR or /tmp and removes it with its contents on destruction.
 * The helpers that create entries make missing parents first, and most failures throw, which ends
 * the test at its setup. The scoped classes save the old state before changing it and restore it
 * when destroyed, so nested objects unwind in reverse order.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quortest {

namespace {

void mkdirs(const std::string& dir) {
  // For "/a/b" this creates "/a" and then "/a/b"; starting at 1 skips the leading slash. Results
  // are ignored because existing directories are normal here.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
  }
}

std::string parentOf(const std::string& p) {
  size_t cut = p.rfind('/');
  return cut == std::string::npos ? "." : p.substr(0, cut);
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quor-cli-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl itself, so path_ may be set only after it.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// rm copes with trees deeper than a path can name and with parts a test
// made unreadable.
TempDir::~TempDir() {
  std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf -- '" + path_ + "'";
  (void)std::system(cmd.c_str());
}

std::string TempDir::at(const std::string& rel) const { return path_ + "/" + rel; }

void TempDir::write(const std::string& rel, const std::string& content) const {
  std::string p = at(rel);
  mkdirs(parentOf(p));
  std::ofstream out(p, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p);
}

void TempDir::mkdir(const std::string& rel) const { mkdirs(at(rel)); }

void TempDir::link(const std::string& target, const std::string& rel) const {
  std::string p = at(rel);
  mkdirs(parentOf(p));
  if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("symlink failed");
}

void TempDir::fifo(const std::string& rel) const {
  std::string p = at(rel);
  mkdirs(parentOf(p));
  if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // old_ stays empty if the variable was not set, which tells the destructor to unset it again.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {
std::string cwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? buf : "/";
}
}  // namespace

// old_ is declared before pwd_ and is filled first. If chdir fails, the finished pwd_ member is
// still destroyed and puts $PWD back.
ScopedCwd::ScopedCwd(const std::string& dir) : old_(cwd()), pwd_("PWD", dir) {
  if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
}

ScopedCwd::~ScopedCwd() { (void)::chdir(old_.c_str()); }

}  // namespace quortest
