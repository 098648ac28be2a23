// Runs a piece of a test in a child process that has the program's
// handling of termination signals (the removal of staged temporary files),
// so that a signal can end it as it would end the program: the test's own
// process goes on and looks at what the child left.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "host/fsutil/temp_files.h"

namespace quortest {

// The wait status of a child that runs body after setting up the handler
// (the signals in ignored set to SIG_IGN first) and exits with 0.
inline int runInChild(const std::function<void()>& body, std::initializer_list<int> ignored = {}) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int s : ignored) ::signal(s, SIG_IGN);
    quor::host::fsutil::removeTempFilesOnTermination();
    body();
    ::_exit(0);
  }
  int status = -1;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// "signal 15", "exit 0": a wait status in words, for messages.
inline std::string waitText(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace quortest
