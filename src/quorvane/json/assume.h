// QUOR_ASSUME(condition): a fact the code relies on without a test of its
// own (room reserved ahead, bytes known to be readable, a pointer known to
// be set). Debug and sanitizer builds check it and abort with the condition
// and its place, so a broken proof shows where it breaks instead of as a
// memory fault later; release builds hand it to the compiler as a hint
// that spares the test. Never put work with side effects in the condition.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define QUOR_ASSUME_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define QUOR_ASSUME_CHECKS 1
#endif
#endif
#if !defined(QUOR_ASSUME_CHECKS) && !defined(NDEBUG)
#define QUOR_ASSUME_CHECKS 1
#endif

namespace quorvane::detail {
// Prints "quor: internal fault: assumption failed: <condition> (<file>:<line>)"
// on standard error and aborts.
[[noreturn, gnu::cold, gnu::noinline]] void assumptionFailed(const char* condition, const char* file, int line);
}  // namespace quorvane::detail

#ifdef QUOR_ASSUME_CHECKS
#define QUOR_ASSUME(condition) \
  ((condition) ? static_cast<void>(0) : ::quorvane::detail::assumptionFailed(#condition, __FILE__, __LINE__))
#else
#define QUOR_ASSUME(condition) ((condition) ? static_cast<void>(0) : __builtin_unreachable())
#endif
