// The line arena on arbitrary bytes: a text read in the arena gives the
// values, facts and errors of the plain reader; the tree can grow (members
// set, elements pushed, values from inside and outside it) and is dropped
// with its line. Built with AddressSanitizer, any use of a dropped line's
// memory aborts, and a node kept with a wrong count leaks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quorvane/json/arena.h"
#include "quorvane/json/json.h"

using namespace quorvane;

static void check(bool ok) {
  if (!ok) std::abort();
}

static std::string text(const StatusOr<Value>& v, const ReadFacts& facts) {
  if (!v.ok()) return "error: " + v.status().text();
  std::string out;
  appendValue(out, *v, "", 0);
  return out + (facts.canonicalNumbers ? " c" : " n") + std::to_string(facts.depth);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  ReadFacts plainFacts;
  const std::string want = text(ParseJSON(in, plainFacts), plainFacts);
  Value outside = Value(List::New());
  for (int line = 0; line < 2; ++line) {
    LineArena arena;
    ReadFacts facts;
    StatusOr<Value> v = arena.read(in, facts);
    check(text(v, facts) == want);
    if (!v.ok()) continue;
    // Grow the tree the way compute rules write into a request.
    if (v->isObject()) {
      Object o = v->asObject();
      const size_t n = o.Len();
      for (size_t i = 0; i < n && i < 8; ++i) {
        const Member& m = o.members()[i];
        if (m.value.isObject()) m.value.asObject().Set("copy", m.value.asObject().get(m.key));
        if (m.value.isList()) m.value.asList().push_back(line ? outside : Value::Bool(true));
      }
      o.Set(line ? "a key longer than a string holds" : "k", line ? outside : Value());
    } else if (v->isList()) {
      v->asList().push_back(outside);
    }
    arena.drop(*v);
  }
  return 0;
}
