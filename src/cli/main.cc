// The process entry: fixes the program version, computes the program name
// from the invoked path and runs Main on the process streams.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/app/main.h"
#include "cli/app/program.h"
#include "cli/app/streams.h"
#include "host/fsutil/temp_files.h"

int main(int argc, char** argv) {
  // A closed pipe must come back as a write error (status 1 and a message),
  // not end the process silently; so must a write past the file-size limit
  // ("file too large").
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Ctrl-C, SIGTERM and SIGHUP end the process as before, without leaving
  // the temporary files of a write that was under way.
  quor::host::fsutil::removeTempFilesOnTermination();
  try {
    quor::cli::ProgramVersion = std::string(quor::cli::kProgramVersion);
    std::string program = quor::cli::ProgramName(argc > 0 && argv[0] ? argv[0] : "");
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return quor::cli::Main(program, args, std::make_shared<quor::cli::FdIn>(0, "/dev/stdin"),
                           std::make_shared<quor::cli::FdOut>(1, "/dev/stdout"),
                           std::make_shared<quor::cli::FdOut>(2, "/dev/stderr"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quor: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quor: internal error\n");
  }
  return 1;
}
