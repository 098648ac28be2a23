// The JSON reader, normalize, both writers and canonical JSON on arbitrary
// bytes. Properties: whatever is read and normalized writes out and reads
// back to an equal value with the same text; canonical text is stable under
// a second pass; show never returns invalid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quorvane/base/utf8.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

using namespace quorvane;

static void check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  StatusOr<Value> v = ParseJSON(in);
  if (!v.ok()) return 0;
  std::string s = show(*v);
  check(utf8::valid(s) || !utf8::valid(in));
  Value c = clone(*v);
  check(equal(c, *v));
  StatusOr<Value> n = normalize(*v);
  if (!n.ok()) return 0;
  for (std::string_view indent : {std::string_view(""), std::string_view("  ")}) {
    std::string text;
    appendValue(text, *n, indent, 0);
    StatusOr<Value> back = ParseJSON(text);
    check(back.ok());
    check(equal(*back, *n));
    StatusOr<std::string> again = MarshalIndent(*back, indent);
    check(again.ok() && *again == text);
  }
  std::string canon = canonical(*n);
  StatusOr<Value> cv = ParseJSON(canon);
  check(cv.ok());
  StatusOr<Value> cn = normalize(*cv);
  // Plain notation of a huge or tiny double may leave the double range when
  // read back only if it was not a double to begin with; canonical of a
  // normalized value always reads back.
  check(cn.ok());
  check(canonical(*cn) == canon);
  check(Equal(*n, *cv));
  return 0;
}
