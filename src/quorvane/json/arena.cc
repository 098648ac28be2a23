// The line arena's block and its holder. The block is made on first use and
// kept for the thread's life (given back when the thread ends); it never
// grows: a line whose tree does not fit takes pool blocks for the rest.
#include "quorvane/json/arena.h"

#include <cstring>
#include <new>
#include <string>

#include "quorvane/json/poison.h"

namespace quorvane {

namespace detail {
namespace {

// Gives the block back when the thread ends (registered when it is made).
struct ArenaRelease {
  bool armed = false;
  ~ArenaRelease() {
    ArenaState& a = arena;
    if (!a.base) return;
    ASAN_UNPOISON_MEMORY_REGION(a.base, kArenaBytes);
    ::operator delete(a.base);
    a.base = a.cur = a.limit = nullptr;
  }
};
thread_local ArenaRelease arenaRelease;

bool makeBlock() {
  ArenaState& a = arena;
  auto* block = static_cast<char*>(::operator new(kArenaBytes, std::nothrow));
  if (!block) return false;
  arenaRelease.armed = true;  // constructs it, so its destructor runs
  a.base = a.cur = block;
  a.limit = block + kArenaBytes;
  ASAN_POISON_MEMORY_REGION(block, kArenaBytes);
  return true;
}

}  // namespace
}  // namespace detail

LineArena::LineArena() { take(); }

LineArena::LineArena(std::string_view line) {
  if (line.size() <= detail::kArenaBytes) take();
}

void LineArena::take() {
  // Trees cut from the arena count on short keys taking no block.
  static const bool keysFit = std::string().capacity() >= detail::kLocalText;
  detail::ArenaState& a = detail::arena;
  if (a.taken || a.off || !keysFit) return;
  if (!a.base && !detail::makeBlock()) return;
  a.taken = true;
  active_ = true;
}

LineArena::~LineArena() {
  if (!active_) return;
  empty();
  detail::arena.taken = false;
}

StatusOr<Value> LineArena::read(std::string_view bytes, ReadFacts& facts) {
  detail::ArenaServing serving(active_);
  return ParseJSON(bytes, facts);
}

void LineArena::drop(Value& v) {
  detail::ArenaState& a = detail::arena;
  if (active_ && !a.refersOut && v.onHeap() && detail::inArena(v.node())) {
    // The tree refers outside the arena only through the noted references:
    // giving those back and emptying the arena is the whole release.
    for (int i = 0; i < a.outsideCount; ++i) detail::release(a.outside[i]);
    a.outsideCount = 0;
    std::memset(v.raw_, 0, sizeof v.raw_);
  } else {
    // A walk gives back every reference the tree holds, noted or not.
    a.outsideCount = 0;
    v = Value();
  }
  if (active_) empty();
}

void LineArena::empty() {
  detail::ArenaState& a = detail::arena;
  ASAN_POISON_MEMORY_REGION(a.base, static_cast<size_t>(a.cur - a.base));
  a.cur = a.base;
  a.refersOut = false;
  a.full = false;
  a.outsideCount = 0;
}

}  // namespace quorvane
