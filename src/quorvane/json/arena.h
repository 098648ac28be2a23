// The per-line arena of the engine: the tree of a request line lives in one
// block that the thread keeps from line to line, and is dropped with the
// line, without a walk over it when it can be.
//
// While a LineArena reads a line, the blocks of the tree the reader builds
// (nodes, member and item buffers, long texts) are cut from the arena by
// bumping a pointer; a block of the arena given back is not reused. Only
// the reader is served from it: the evaluator, compilers and caches that
// run while the line is answered get ordinary pool blocks, so nothing that
// outlives the line can hold arena memory by being made during it. A
// container of the tree that grows later (a compute rule writing into the
// request's data) grows inside the arena.
//
// The tree may come to refer to memory outside the arena: a key longer
// than a string's own buffer, a block the full arena could not give, a
// value from elsewhere set into one of its objects or lists, a lookup
// index. Each of these marks the arena; drop() then releases the tree
// normally (so the reference counts of outside nodes stay exact) before
// emptying the arena, and otherwise empties it without touching the tree.
//
// The contract for the holder: every reference to a value of the tree
// (outside the tree itself) is gone before drop(). Built with
// AddressSanitizer, an emptied arena is poisoned and each block is
// unpoisoned when handed out, so a value used after its line is reported.
#pragma once

#include <string_view>

#include "quorvane/base/status.h"
#include "quorvane/json/json.h"
#include "quorvane/json/value.h"

namespace quorvane {

// Holds the thread's arena for one line. A LineArena made while another
// holds it, while the arena is disabled, or when its block cannot be had,
// is inactive: it reads and drops like the plain reader.
class LineArena {
 public:
  LineArena();
  // Inactive when the line is longer than the arena's block: its tree would
  // be cut from the arena only until the block is full, and would then
  // refer out of it anyway.
  explicit LineArena(std::string_view line);
  ~LineArena();  // empties the arena
  LineArena(const LineArena&) = delete;
  LineArena& operator=(const LineArena&) = delete;

  bool active() const { return active_; }

  // ParseJSON, the tree cut from the arena.
  StatusOr<Value> read(std::string_view bytes, ReadFacts& facts);

  // Releases v (a tree read here, or any value) and empties the arena:
  // nothing else may refer to a value read here any more.
  void drop(Value& v);

  // Whether the tree read here holds memory outside the arena (tests).
  static bool refersOut() { return detail::arena.refersOut; }
  // Turns the arena of this thread on or off (tests compare both).
  static void enable(bool on) { detail::arena.off = !on; }

 private:
  void take();
  void empty();
  bool active_ = false;
};

}  // namespace quorvane
