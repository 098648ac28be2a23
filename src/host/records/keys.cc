// The fold compares characters, not bytes: the Kelvin sign and the long s
// are three and two bytes long and stand for one ASCII letter, so the two
// texts may differ in length and still match.
#include "host/records/keys.h"

#include "quorvane/base/utf8.h"

namespace quor::host {

namespace {

// The character as the comparison sees it: an ASCII letter upper-cased,
// the two characters that fold to one as that letter, anything else as it
// is.
char32_t folded(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 'a' + 'A';
  if (cp == 0x212A) return 'K';  // Kelvin sign
  if (cp == 0x017F) return 'S';  // long s
  return cp;
}

}  // namespace

bool keyMatches(std::string_view key, std::string_view member) {
  if (key == member) return true;
  size_t i = 0, j = 0;
  while (i < key.size() && j < member.size()) {
    const quorvane::utf8::Decoded a = quorvane::utf8::decode(key, i);
    const quorvane::utf8::Decoded b = quorvane::utf8::decode(member, j);
    if (!a.valid || !b.valid) {
      if (a.valid != b.valid || key[i] != member[j]) return false;
    } else if (folded(a.cp) != folded(b.cp)) {
      return false;
    }
    i += static_cast<size_t>(a.width);
    j += static_cast<size_t>(b.width);
  }
  return i == key.size() && j == member.size();
}

}  // namespace quor::host
