// The thread's line-arena block as the allocator sees it (the holder and
// its contract: arena.h). While the arena serves, poolAlloc cuts blocks
// from it by bumping a pointer; poolFree leaves blocks inside it alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/json/assume.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUOR_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUOR_ARENA_POISON 1
#endif
#endif

namespace quorvane {
namespace detail {

struct Node;

// The outside nodes a tree in the arena may take before it is walked when
// dropped: each taken reference is noted and given back at the drop.
inline constexpr int kArenaOutside = 8;

// The thread's arena. Trivially constructed and destroyed, so that it can
// be read at any time of the thread's life.
struct ArenaState {
  char* base = nullptr;    // the block (null until first needed)
  char* cur = nullptr;     // its first free byte
  char* limit = nullptr;   // its end
  bool serving = false;    // poolAlloc cuts blocks from it
  bool taken = false;      // a LineArena holds it
  bool off = false;        // LineArena::enable(false)
  bool refersOut = false;  // the tree in it holds memory outside it
  bool full = false;       // a cut failed since the last reset (a large document)
  int outsideCount = 0;    // references to outside nodes the tree took
  Node* outside[kArenaOutside] = {};
};
inline thread_local ArenaState arena;

// Strings of up to this many bytes are held in a std::string's own buffer
// (libstdc++ and libc++ hold at least this many; LineArena stays inactive
// where that does not hold), so a member key that short takes no block.
inline constexpr size_t kLocalText = 15;

inline constexpr size_t kArenaBytes = 256 * 1024;
inline constexpr size_t kArenaAlign = 16;

inline bool inArena(const void* p) {
  const ArenaState& a = arena;
  return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(a.base) <
         static_cast<uintptr_t>(a.limit - a.base);
}

// A block cut from the arena while it serves, or null (then the caller
// takes a pool block, and the tree refers out).
inline void* arenaCut(size_t bytes) {
  ArenaState& a = arena;
  if (!a.serving) return nullptr;
  const size_t n = (bytes + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (bytes == 0 || bytes > kArenaBytes || static_cast<size_t>(a.limit - a.cur) < n) {
    a.refersOut = true;
    a.full = true;
    return nullptr;
  }
  void* p = a.cur;
  QUOR_ASSUME(p != nullptr);  // a serving arena has its block
  a.cur += n;
  return p;
}

// Marks the tree being built in the arena as holding memory outside it.
inline void arenaRefersOut() {
  if (arena.serving) arena.refersOut = true;
}

// Serves blocks from the arena while alive, when `on` (a container of the
// arena that grows keeps its buffer there).
class ArenaServing {
 public:
  explicit ArenaServing(bool on) : was_(arena.serving) {
    if (on) arena.serving = true;
  }
  ~ArenaServing() { arena.serving = was_; }
  ArenaServing(const ArenaServing&) = delete;
  ArenaServing& operator=(const ArenaServing&) = delete;

 private:
  bool was_;
};

// Serves blocks from the arena while alive exactly when `on`, whatever it
// did before (a node made for a value of the arena's tree goes there, one
// made for any other value never does).
class ArenaServingExactly {
 public:
  explicit ArenaServingExactly(bool on) : was_(arena.serving) { arena.serving = on; }
  ~ArenaServingExactly() { arena.serving = was_; }
  ArenaServingExactly(const ArenaServingExactly&) = delete;
  ArenaServingExactly& operator=(const ArenaServingExactly&) = delete;

 private:
  bool was_;
};

}  // namespace detail

}  // namespace quorvane
