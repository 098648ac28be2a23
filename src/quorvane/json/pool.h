// What the values of a thread hold of the allocator's memory. The blocks of
// values come from bounded per-thread free lists (value_repr.h) and, past
// them, from the system's allocator; these figures count both, for tests
// and measurements.
#pragma once

#include <cstddef>

namespace quorvane {

// The bytes the free lists of this thread keep, and those its values use
// (blocks handed out and not released).
size_t keptValueBytes();
size_t valueBytesInUse();

}  // namespace quorvane
