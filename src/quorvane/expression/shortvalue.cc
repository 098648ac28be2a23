/*
 * Computes the short form when shortOf finds no remembered answer and, for a value held inline,
 * overwrites its table slot, failures included.
 */
#include "quorvane/expression/shortvalue.h"

#include <cstring>

namespace quorvane::expr {
namespace {

bool readValue(const Value& v, ShortNum& out) {
  if (v.isNumberText()) return readShortNum(v.numberText(), out);
  bool neg;
  uint64_t coef;
  int64_t exp;
  return v.asDecimal().smallParts(neg, coef, exp) && shortOfParts(neg, coef, exp, out);
}

}  // namespace

bool shortOfMiss(const Value& v, ShortNum& out) {
  // A value with a node is not remembered, as its 16 bytes are not the whole value.
  if (v.identity() != nullptr) return readValue(v, out);
  uint64_t w[2];
  std::memcpy(w, static_cast<const void*>(&v), sizeof w);
  ShortMemo& m = shortMemo[memoSlot(w[0], w[1])];
  m.ok = readValue(v, m.num);
  m.lo = w[0];
  m.hi = w[1];
  out = m.num;
  return m.ok;
}

}  // namespace quorvane::expr
