// The hash of member keys in the key indexes of large objects: the one the
// reader keeps while it finds repeated keys, and the one an object builds
// for its own lookups.
//
// It is keyed with a seed drawn once per process and ends in a mixing step
// that spreads every bit of the state, so keys chosen to fall into one run
// of slots cannot be prepared in advance: a request's data often holds
// someone else's member names, and with a fixed hash such keys made building
// an index take time quadratic in the number of members. No output depends
// on the hash: objects keep their members in their own order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::detail {

// The seed, drawn on first use.
uint64_t keyHashSeed();

inline uint64_t keyHash(std::string_view k) {
  static const uint64_t seed = keyHashSeed();
  uint64_t h = 1469598103934665603ull ^ seed;
  for (unsigned char c : k) {
    h ^= c;
    h *= 1099511628211ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// keyHash for the standard containers.
struct KeyHasher {
  size_t operator()(std::string_view k) const { return static_cast<size_t>(keyHash(k)); }
};

}  // namespace quorvane::detail
