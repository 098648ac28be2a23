// The engine's read-and-answer loop: the shared line loop (lines.h), each
// line answered by answerLine, and the engine's fixed answer for a line
// that could not be answered for want of memory.
#include <chrono>
#include <string>
#include <string_view>

#include "quorvane/engine/lines.h"
#include "quorvane/engine/protocol.h"

namespace quorvane {

Status Engine::Serve(const EngineRead& read, const EngineWrite& write) {
  return Serve(read, write, [] { return std::chrono::steady_clock::now(); });
}

Status Engine::Serve(const EngineRead& read, const EngineWrite& write, const EngineClock& now) {
  // answerLine answers its own allocation failures; what the loop catches
  // is its answer or the line feed not fitting after the pending ones.
  auto answer = [this](std::string_view line, std::string& out) {
    answerLine(line, out);
    out.push_back('\n');
  };
  return serveLines(read, write, now, answer, kOutOfMemoryAnswer);
}

}  // namespace quorvane
