// evaluate with its request on standard input: at a terminal one line on
// standard error says where the request is read from; from a pipe or a
// file nothing is added. The terminal is a pseudo-terminal whose other end
// types the request and then Ctrl-D.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cli/app/context.h"
#include "cli/app/streams.h"
#include "cli/core/engine_commands.h"
#include "support.h"

namespace quor::cli {
namespace {

const std::string kRequest = R"({"entity": "Order", "operation": "create", "data": {"total": 5}})";

struct Outcome {
  int status;
  std::string out, err;
};

Outcome evaluateFrom(std::shared_ptr<InStream> in) {
  auto out = std::make_shared<StringOut>();
  auto err = std::make_shared<StringOut>();
  Cli cli("quor", std::move(in), out, err);
  const std::string manifest = quortest::testsDir() + "/cli/cases/fixtures/base.client.manifest.json";
  int status = evaluateCommand(cli, {"--manifest", manifest});
  return {status, out->str(), err->str()};
}

// Both ends of a pseudo-terminal, closed at the end of the test.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    const char* name = ::ptsname(master);
    if (name != nullptr) slave = ::open(name, O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

TEST(EvaluateStdinTest, HintOnlyWhenStandardInputIsATerminal) {
  Outcome piped = evaluateFrom(std::make_shared<StringIn>(kRequest));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  ASSERT_NE(piped.out.find("\"decision\": \"allow\""), std::string::npos) << piped.out;

  Pty pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo-terminal available";
  // The line discipline hands over the typed line, then Ctrl-D at the start
  // of the next line ends the input.
  const std::string typed = kRequest + "\n\x04";
  ASSERT_EQ(::write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  Outcome typedIn = evaluateFrom(std::make_shared<FdIn>(pty.slave, "/dev/stdin"));
  EXPECT_EQ(typedIn.status, 0);
  EXPECT_EQ(typedIn.err, "quor evaluate: reading the request (JSON) from standard input; end it with Ctrl-D\n");
  EXPECT_EQ(typedIn.out, piped.out);
}

}  // namespace
}  // namespace quor::cli
