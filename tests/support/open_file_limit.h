// The open-file limit (RLIMIT_NOFILE) lowered for a test, to a few free
// descriptors above those open now, while the object lives: descriptors
// are numbered from the lowest free one, so the limit bounds how many more
// the code under test may open.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quortest {

class LowOpenFileLimit {
 public:
  explicit LowOpenFileLimit(int free) {
    const int lowestFree = ::dup(0);
    EXPECT_GE(lowestFree, 0);
    ::close(lowestFree);
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &old_), 0);
    struct rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(lowestFree + free);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  ~LowOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  LowOpenFileLimit(const LowOpenFileLimit&) = delete;
  LowOpenFileLimit& operator=(const LowOpenFileLimit&) = delete;

 private:
  struct rlimit old_;
};

}  // namespace quortest
