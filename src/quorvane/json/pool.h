// Giving memory back after a large document. The blocks of values come
// from bounded per-thread free lists (value_repr.h) and, past them, from the
// system's allocator, which keeps what is freed for its own reuse: after a
// line of millions of values the lists are full and the allocator holds the
// pages of the whole tree. A long-lived reader (the line loops of the
// engine and of the agent server) gives both back once such a line is
// answered, so that it returns to about its idle size.
#pragma once

#include <cstddef>

namespace quorvane {

// Whether the values of this thread came to hold more than `bytes` of the
// allocator's memory (blocks in use and blocks kept on the free lists)
// above what they held at the previous call, at any moment since: a large
// tree was made. Each call starts the next count.
bool valuesGrewBy(size_t bytes);

// Gives back to the allocator what the free lists keep beyond
// kKeptAfterGiveBack blocks of each size, and to the system every page the
// allocator holds that nothing uses.
void giveBackMemory();
inline constexpr size_t kKeptAfterGiveBack = 64;

// The bytes the free lists of this thread keep, and those its values use
// (blocks handed out and not released; tests and measurements).
size_t keptValueBytes();
size_t valueBytesInUse();

}  // namespace quorvane
