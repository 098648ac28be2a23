/*
 * Starts a program without a shell and collects what it prints. Run resolves the name through
 * LookPath, spawns the child with both output streams on one pipe, reads that pipe to its end and
 * then waits for the exit status. The order matters: the parent's write end must be closed before
 * reading, and reading must come before waiting. Failures at any stage land in the result's error,
 * next to whatever output was collected.
 */
#include "clients/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/fsutil/files.h"
#include "quorvane/base/text.h"

extern char** environ;

namespace quor::clients {

using quorvane::Status;

namespace {

bool executable(const std::string& path) {
  struct stat st;
  // Directories often carry execute bits too, so they are ruled out explicitly.
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  // AT_EACCESS checks with the effective user and group, which are the ones that count when the
  // program is executed.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string signalName(int sig) {
  const char* text = ::strsignal(sig);
  // Lower-cased to match the other messages: "Killed" becomes "signal: killed".
  return "signal: " + quorvane::asciiLower(text ? text : "signal " + std::to_string(sig));
}

// Owns the spawn attributes and file actions for one start.
struct Spawn {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  Spawn() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // A copy would destroy the same attributes and actions twice.
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;
};

}  // namespace

std::string LookPath(std::string_view file) {
  if (file.empty()) return "";
  if (file.find('/') != std::string_view::npos) {
    std::string path(file);
    return executable(path) ? path : "";
  }
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  for (;;) {
    size_t colon = rest.find(':');
    // Without a further colon, substr takes all that is left, so the last entry is tried before
    // the loop returns. With "/usr/bin:bin:/bin", the first and third entries are tried and "bin"
    // is skipped.
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir[0] == '/') {
      std::string path(dir);
      if (path.back() != '/') path.push_back('/');
      path.append(file);
      if (executable(path)) return path;
    }
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

RunResult Run(const std::vector<std::string>& argv, const std::string& dir) {
  RunResult r;
  if (argv.empty()) {
    r.error = Status::Plain("exec: no command");
    return r;
  }
  const std::string program = LookPath(argv[0]);
  if (program.empty()) {
    r.error = Status::Plain("exec: " + quorvane::quote(argv[0]) + ": executable file not found in $PATH");
    return r;
  }

  int pipeFds[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies made by dup2
  // on 1 and 2 do not carry the flag and stay open.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    r.error = host::fsutil::osError("pipe", program, errno);
    return r;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer to the strings in argv, which outlive the spawn; the cast only satisfies
  // the parameter type.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int err = 0;
  {
    Spawn spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeFds[1], 2);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&spawn.actions, dir.c_str());
    // The program's own signal handling starts from the defaults: SIGPIPE
    // and SIGXFSZ, which this program ignores, must end a writer on a closed
    // pipe or past the file-size limit there as they would anywhere else.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigset_t none;
    // The signal mask is inherited across a spawn, so an empty one keeps signals blocked here from
    // staying blocked in the child.
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&spawn.attr, &defaults);
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    err = posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attr, args.data(), environ);
  }
  ::close(pipeFds[1]);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (err != 0) {
    ::close(pipeFds[0]);
    r.error = Status::Plain("fork/exec " + program + ": " + host::fsutil::errnoText(err));
    return r;
  }

  // A pipe holds a limited amount, so waiting for the child first could leave it blocked on a full
  // pipe forever. The read ends when the last write end closes, which may be after the child's
  // exit if a process it started still holds one.
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(pipeFds[0]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      r.error = host::fsutil::osError("wait", program, errno);
      return r;
    }
  }
  if (WIFEXITED(status)) {
    // Exit status 0 leaves the error as it was initialised.
    if (WEXITSTATUS(status) != 0) r.error = Status::Plain("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    r.error = Status::Plain(signalName(WTERMSIG(status)));
  }
  return r;
}

}  // namespace quor::clients
