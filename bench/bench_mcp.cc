// The agent server through the process, as an AI tool drives it: one
// `quor mcp` child with pipes on its standard input and output, one request
// line written and its answer line read back per iteration. The time is the
// whole round trip: two pipe transfers, two wake-ups and the server's own
// work on the line. Items are requests.
//
// The binary is the one built next to this benchmark (QUOR_BINARY), or the
// path in the environment variable of the same name.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "benchmark setup failed: %s\n", what.c_str());
  std::abort();
}

std::string binary() {
  if (const char* env = std::getenv("QUOR_BINARY"); env != nullptr && *env != '\0') return env;
#ifdef QUOR_BINARY
  return QUOR_BINARY;
#else
  die("set QUOR_BINARY to the quor binary");
#endif
}

// One running `quor mcp` with its standard input and output in our hands.
class Server {
 public:
  Server() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string path = binary();
    std::string word0 = "quor", word1 = "mcp";
    char* argv[] = {word0.data(), word1.data(), nullptr};
    if (int err = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ); err != 0) {
      die("cannot start " + path);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // Writes the line and reads up to the answer's line feed.
  void roundTrip(const std::string& line) {
    for (size_t done = 0; done < line.size();) {
      ssize_t n = ::write(to_, line.data() + done, line.size() - done);
      if (n < 0 && errno != EINTR) die("write");
      if (n > 0) done += static_cast<size_t>(n);
    }
    for (;;) {
      ssize_t n = ::read(from_, buf_, sizeof buf_);
      if (n == 0) die("the server ended");
      if (n < 0) {
        if (errno == EINTR) continue;
        die("read");
      }
      if (buf_[n - 1] == '\n') return;
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  char buf_[1 << 16];
};

void roundTrips(benchmark::State& state, const std::string& line) {
  Server server;
  server.roundTrip(line);  // started and warm
  for (auto _ : state) server.roundTrip(line);
  state.SetItemsProcessed(state.iterations());
}

void BM_McpPing(benchmark::State& state) { roundTrips(state, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"); }
BENCHMARK(BM_McpPing)->UseRealTime();

void BM_McpToolsList(benchmark::State& state) {
  roundTrips(state, "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
}
BENCHMARK(BM_McpToolsList)->UseRealTime();

}  // namespace
