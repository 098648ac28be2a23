// The byte scanning primitives: the SSE2 bodies against the portable ones
// on random windows of bytes drawn mostly from the bytes the masks tell
// apart, at every offset of buffers whose last window ends exactly at the
// end of their allocation (an overread there is a fault under the
// sanitizers); and the reader's fast paths, which use them, against its
// general ones on texts that end exactly where their buffer ends.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quorvane/json/json.h"
#include "quorvane/json/scan.h"
#include "quorvane/json/short_bytes.h"

namespace quorvane {
namespace {

// Bytes on both sides of every boundary the masks draw.
constexpr unsigned char kEdges[] = {0x00, 0x01, 0x1F, 0x20, 0x21, '"',  '#',  '/',  '0',  '1',  '9',  ':', '[', '\\',
                                    ']',  'e',  'E',  0x7E, 0x7F, 0x80, 0x81, 0xBF, 0xC0, 0xFE, 0xFF, '-', '.'};

// A buffer of exactly n bytes on the heap.
std::unique_ptr<char[]> randomBytes(std::mt19937& rng, size_t n) {
  auto b = std::make_unique<char[]>(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned r = rng();
    b[i] = static_cast<char>(r % 4 == 0 ? r >> 8 : kEdges[(r >> 8) % sizeof kEdges]);
  }
  return b;
}

#ifdef __SSE2__
TEST(Scan, SseBodiesAgreeWithThePortableOnes) {
  std::mt19937 rng(29);
  for (int round = 0; round < 400; ++round) {
    const size_t n = scan::kWidth + rng() % 80;
    std::unique_ptr<char[]> b = randomBytes(rng, n);
    for (size_t at = 0; at + scan::kWidth <= n; ++at) {
      const char* p = b.get() + at;
      SCOPED_TRACE(testing::Message() << "round " << round << ", offset " << at << " of " << n);
      ASSERT_EQ(scan::sse2::stops(p), scan::portable::stops(p));
      ASSERT_EQ(scan::sse2::escapes(p), scan::portable::escapes(p));
      ASSERT_EQ(scan::sse2::digits(p), scan::portable::digits(p));
      for (char c : {' ', '0', '"'}) ASSERT_EQ(scan::sse2::equal(p, c), scan::portable::equal(p, c));
    }
  }
}

// Every byte value at every place of a window, the rest a harmless filler.
TEST(Scan, EveryByteAtEveryPlace) {
  char w[scan::kWidth];
  for (unsigned c = 0; c < 256; ++c) {
    for (unsigned at = 0; at < scan::kWidth; ++at) {
      std::memset(w, 'a', sizeof w);
      w[at] = static_cast<char>(c);
      SCOPED_TRACE(testing::Message() << "byte " << c << " at " << at);
      ASSERT_EQ(scan::sse2::stops(w), scan::portable::stops(w));
      ASSERT_EQ(scan::sse2::escapes(w), scan::portable::escapes(w));
      ASSERT_EQ(scan::sse2::digits(w), scan::portable::digits(w));
      ASSERT_EQ(scan::sse2::equal(w, static_cast<char>(c)), scan::portable::equal(w, static_cast<char>(c)));
    }
  }
}
#endif

#if defined(__x86_64__) && defined(__GCC_ASM_FLAG_OUTPUTS__)
// Random words and bit numbers past 64 too (the bit is taken modulo 64),
// every bit of the word set or not: the same answer and the same word.
TEST(Scan, TestAndSetAgreesWithThePortableBody) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 20000; ++round) {
    const uint64_t start = round % 3 == 0 ? 0 : rng();
    const auto i = static_cast<unsigned>(round < 512 ? round : rng() % 4096);
    uint64_t a = start, b = start;
    SCOPED_TRACE(testing::Message() << "word " << start << ", bit " << i);
    ASSERT_EQ(scan::x86::testAndSet(a, i), scan::portable::testAndSet(b, i));
    ASSERT_EQ(a, b);
    ASSERT_TRUE(scan::x86::testAndSet(a, i));  // now set
    ASSERT_EQ(a, b);
  }
}
#endif

// The portable bodies are the definitions: spot checks of each.
TEST(Scan, PortableBodiesMarkWhatTheySay) {
  const char w[] =
      "a\"\\\x1f \x7f\x80"
      "09:e-.\xff"
      "bc";
  static_assert(sizeof w - 1 == scan::kWidth);
  EXPECT_EQ(scan::portable::stops(w), 0b0010'0000'0100'1110u);
  EXPECT_EQ(scan::portable::escapes(w), 0b0000'0000'0000'1110u);
  EXPECT_EQ(scan::portable::digits(w), 0b0000'0001'1000'0000u);
  EXPECT_EQ(scan::portable::equal(w, ' '), 0b0000'0000'0001'0000u);
  uint64_t word = 0b1010;
  EXPECT_FALSE(scan::portable::testAndSet(word, 64 + 2));
  EXPECT_EQ(word, 0b1110u);
  EXPECT_TRUE(scan::portable::testAndSet(word, 3));
  EXPECT_EQ(word, 0b1110u);
}

// Texts of every length up to past the short ones, equal or differing in
// one byte at any place: sameBytes and the kept words agree with ==.
TEST(ShortBytes, EqualExactlyWhenTheBytesAre) {
  for (size_t n = 0; n <= kShortBytes + 4; ++n) {
    const std::string a(n, 'k');
    for (size_t at = 0; at <= n; ++at) {
      std::string b = a;
      if (at < n) b[at] = '\xff';
      SCOPED_TRACE(testing::Message() << n << " bytes, differing at " << at);
      EXPECT_EQ(sameBytes(a, b), a == b);
      if (n <= kShortBytes) {
        EXPECT_EQ(ShortBytes::of(a) == ShortBytes::of(b), a == b);
      }
    }
    EXPECT_FALSE(sameBytes(a, a + "k"));
  }
}

std::string compact(const StatusOr<Value>& v) {
  if (!v.ok()) return "error: " + v.status().text();
  std::string out;
  appendValue(out, *v, "", 0);
  return out;
}

// Random texts of the tokens the fast paths take apart (short and long
// strings and keys, escapes, numbers of every form, blanks), read once
// from a buffer that ends exactly where the text does and once followed by
// readable bytes: the same value or the same error. Each text is also cut
// at every length, so that every token meets the end of the buffer.
TEST(Scan, ReaderReadsTheSameAtTheEndOfItsBuffer) {
  const std::vector<std::string> pieces = {"\"k\"",
                                           "\"a-key-of-15-by\"",
                                           "\"a key of sixteen\"",
                                           "\"\\u00e9t\\n\"",
                                           "\"\xc3\xa9\"",
                                           "\"\xff\"",
                                           "0",
                                           "-0",
                                           "12.50",
                                           "0.0000001",
                                           "1e5",
                                           "-3.25",
                                           "123456789012345678",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\n   ",
                                           "                 ",
                                           "true",
                                           "null",
                                           "false",
                                           "[]",
                                           "{}"};
  std::mt19937 rng(30);
  for (int round = 0; round < 300; ++round) {
    // A list of members and values: [ {key: value, ...}, value, ... ].
    std::string text = "[";
    const int items = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < items; ++i) {
      if (i) text += rng() % 2 ? "," : ", ";
      if (rng() % 2) {
        text += "{";
        const int members = static_cast<int>(rng() % 4);
        for (int m = 0; m < members; ++m) {
          if (m) text += rng() % 2 ? "," : ", ";
          text += "\"" + std::to_string(rng() % 1000) + std::string(rng() % 20, 'k') + "\"";
          text += rng() % 2 ? ":" : ": ";
          text += pieces[rng() % pieces.size()];
        }
        text += "}";
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    text += "]";
    for (size_t len = 0; len <= text.size(); ++len) {
      auto exact = std::make_unique<char[]>(len + (len == 0));
      std::memcpy(exact.get(), text.data(), len);
      const std::string padded = text.substr(0, len) + std::string(32, ' ');
      SCOPED_TRACE(text.substr(0, len));
      ASSERT_EQ(compact(ParseJSON(std::string_view(exact.get(), len))),
                compact(ParseJSON(std::string_view(padded.data(), len))));
    }
  }
}

}  // namespace
}  // namespace quorvane
