// The table of common-subsequence lengths is built from the ends, so the
// walk from the start can decide each step by looking one row and one
// column ahead. The product limit bounds the table; within it the shorter
// side has at most 2,000 lines, so every length fits in 16 bits.
#include "cli/proposals/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quorvane/base/text.h"

namespace quor::cli {

namespace {

constexpr uint64_t kMaxProduct = 4000000;

}  // namespace

std::string lineDiff(std::string_view oldText, std::string_view newText) {
  const std::vector<std::string_view> a = quorvane::split(oldText, '\n'), b = quorvane::split(newText, '\n');
  const size_t n = a.size(), m = b.size();
  if (static_cast<uint64_t>(n) * m > kMaxProduct) return "(too large to diff; showing nothing)\n";
  const size_t w = m + 1;
  std::vector<uint16_t> L((n + 1) * w, 0);
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      L[i * w + j] = a[i] == b[j] ? static_cast<uint16_t>(L[(i + 1) * w + j + 1] + 1)
                                  : std::max(L[(i + 1) * w + j], L[i * w + j + 1]);
    }
  }
  std::string out;
  size_t i = 0, j = 0;
  auto emit = [&out](std::string_view mark, std::string_view line) {
    out += mark;
    out += line;
    out.push_back('\n');
  };
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      emit("  ", a[i]);
      ++i;
      ++j;
    } else if (i < n && (j == m || L[(i + 1) * w + j] >= L[i * w + j + 1])) {
      emit("- ", a[i]);
      ++i;
    } else {
      emit("+ ", b[j]);
      ++j;
    }
  }
  return out;
}

}  // namespace quor::cli
