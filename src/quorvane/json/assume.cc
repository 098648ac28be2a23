/*
 * Reports a failed assumption on standard error, then aborts, so control never returns to the
 * caller.
 */
#include "quorvane/json/assume.h"

#include <cstdio>
#include <cstdlib>

namespace quorvane::detail {

void assumptionFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "quor: internal fault: assumption failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

}  // namespace quorvane::detail
