// The byte scanning primitives of the JSON reader and writer: each looks at
// the sixteen bytes from p (all readable: the caller makes sure) and gives
// a mask in which bit i stands for p[i]. Each has one portable body, which
// is its definition, and one SSE2 body that computes the same with a few
// vector instructions; the reader and writer use the SSE2 one where the
// target has it (every x86-64), and a test runs both against each other on
// random windows of random bytes. Nothing else in the reader or writer
// tests the target: a new tuning belongs here, with its portable twin.
//
// One primitive works on a word instead: testAndSet, the reader's record
// of the key shapes an object has seen, once for every key it reads. Its
// x86-64 body is the one instruction that does it (bts); the compiler
// makes several of the portable body and keeps the word on the stack in
// the reader's object loop, which costs 0.5 to 1.2 % of the instructions of
// a request line (bench/callgrind.sh). It is the only inline assembly of
// the reader, and a test runs it against the portable body.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvane/json/assume.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvane::scan {

// The bytes one call looks at.
inline constexpr size_t kWidth = 16;

namespace portable {

// The bytes that end a plain string in a document: a quote, a backslash,
// a control byte (below 0x20) or a byte that is not ASCII.
inline unsigned stops(const char* p) {
  unsigned m = 0;
  for (unsigned i = 0; i < kWidth; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) m |= 1u << i;
  }
  return m;
}

// The bytes a written string must escape: a quote, a backslash or a
// control byte.
inline unsigned escapes(const char* p) {
  unsigned m = 0;
  for (unsigned i = 0; i < kWidth; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20) m |= 1u << i;
  }
  return m;
}

// The digits '0'..'9'.
inline unsigned digits(const char* p) {
  unsigned m = 0;
  for (unsigned i = 0; i < kWidth; ++i) {
    if (static_cast<unsigned char>(p[i] - '0') < 10) m |= 1u << i;
  }
  return m;
}

// The bytes equal to c.
inline unsigned equal(const char* p, char c) {
  unsigned m = 0;
  for (unsigned i = 0; i < kWidth; ++i) {
    if (p[i] == c) m |= 1u << i;
  }
  return m;
}

// Sets bit i % 64 of the word; whether it was set before.
inline bool testAndSet(uint64_t& word, unsigned i) {
  const uint64_t bit = uint64_t{1} << (i % 64);
  const bool was = (word & bit) != 0;
  word |= bit;
  return was;
}

}  // namespace portable

#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
namespace x86 {

inline bool testAndSet(uint64_t& word, unsigned i) {
  // With a register operand bts takes the bit offset modulo 64; the carry
  // flag is the bit as it was.
  bool was;
  asm("btsq %2, %0" : "+r"(word), "=@ccc"(was) : "r"(uint64_t{i}));
  return was;
}

}  // namespace x86
using x86::testAndSet;
#else
using portable::testAndSet;
#endif

#ifdef __SSE2__
namespace sse2 {

inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline unsigned mask(__m128i flags) { return static_cast<unsigned>(_mm_movemask_epi8(flags)); }

inline unsigned stops(const char* p) {
  // With bit 1 flipped, the quote (0x22) becomes 0x20 and the control
  // bytes stay below it: one signed compare below 0x21 flags them, and the
  // bytes that are not ASCII (negative), together.
  const __m128i w = load(p);
  const __m128i low = _mm_cmplt_epi8(_mm_xor_si128(w, _mm_set1_epi8(2)), _mm_set1_epi8(0x21));
  return mask(_mm_or_si128(low, _mm_cmpeq_epi8(w, _mm_set1_epi8('\\'))));
}

inline unsigned escapes(const char* p) {
  // A control byte is at most 0x1F: unsigned, its minimum with 0x1F is
  // itself.
  const __m128i w = load(p);
  const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('"')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\\')));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(0x1F)), w);
  return mask(_mm_or_si128(ends, low));
}

inline unsigned digits(const char* p) {
  // Shifted so that '0'..'9' become -128..-119, the smallest signed bytes.
  const __m128i x = _mm_sub_epi8(load(p), _mm_set1_epi8(static_cast<char>('0' + 128)));
  return mask(_mm_cmplt_epi8(x, _mm_set1_epi8(-128 + 10)));
}

inline unsigned equal(const char* p, char c) { return mask(_mm_cmpeq_epi8(load(p), _mm_set1_epi8(c))); }

}  // namespace sse2
namespace active = sse2;
#else
namespace active = portable;
#endif

using active::digits;
using active::equal;
using active::escapes;
using active::stops;

// The position of the lowest set bit of a mask that is not zero.
inline size_t first(unsigned mask) {
  QUOR_ASSUME(mask != 0);
  return static_cast<size_t>(__builtin_ctz(mask));
}

}  // namespace quorvane::scan
