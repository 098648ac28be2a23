// derive's two sources of one JSON text on arbitrary bytes: the text source
// (the bytes kept, taken only when the reader's validating mode accepts
// them, walked with the steps over an accepted text, each value read from
// its own bytes) against the tree source (the whole text read). Wherever
// the text source takes the bytes, the reader reads them and doubleSafeCopy
// takes them, and both sources give the same walk: the same members in the
// same order, the same lookups and the same values at every object. A text
// it refuses that still reads holds a number the reader could not vouch
// for (one out of range, replaced by a later value of its key).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "derive/repr.h"
#include "derive/source.h"
#include "quorvane/json/json.h"

using namespace quorvane;
using quor::derive::JsonTextSource;
using quor::derive::Source;
using quor::derive::TreeSource;

static void check(bool ok) {
  if (!ok) std::abort();
}

static std::string text(const Value& v) {
  std::string out;
  appendValue(out, v, "", 0);
  return out;
}

// The same walk from a and b, down through objects, within a budget of
// values (each value is read again from its bytes).
static void same(Source& a, Source::Ref x, Source& b, Source::Ref y, int& budget) {
  if (budget-- <= 0) return;
  check(a.isObject(x) == b.isObject(y));
  check(text(a.value(x)) == text(b.value(y)));
  if (!a.isObject(x)) return;
  const std::vector<Source::Member> am = a.members(x), bm = b.members(y);
  check(am.size() == bm.size());
  std::string absent = "\x01";
  for (size_t i = 0; i < am.size(); ++i) {
    check(am[i].key == bm[i].key);
    absent += am[i].key;
    const std::optional<Source::Ref> found = a.member(x, am[i].key);
    check(found && *found == am[i].value);
    const std::optional<Source::Ref> other = b.member(y, bm[i].key);
    check(other && text(b.value(*other)) == text(b.value(bm[i].value)));
  }
  check(!a.member(x, absent) && !b.member(y, absent));
  for (size_t i = 0; i < am.size(); ++i) same(a, am[i].value, b, bm[i].value, budget);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string copy = bytes;
  std::unique_ptr<JsonTextSource> kept = JsonTextSource::Read(bytes);
  ReadFacts facts;
  StatusOr<Value> tree = ParseJSON(copy, facts);
  const bool reads = tree.ok() && quor::derive::checkDoubleSafe(*tree).ok();
  if (!kept) {
    check(bytes == copy);  // left as it was
    check(!reads || !facts.canonicalNumbers);
    return 0;
  }
  check(reads);
  check(kept->check().ok());
  TreeSource whole(*tree);
  int budget = 400;
  same(*kept, kept->root(), whole, whole.root(), budget);
  return 0;
}
