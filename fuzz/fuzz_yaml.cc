// The portable YAML reader on arbitrary bytes: it must end in a value or an
// error, never crash, hang or exhaust memory; a value it gives writes out as
// JSON that reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/yaml/document.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  StatusOr<quor::host::ParsedDocument> doc = quor::host::parseYAML(in);
  if (!doc.ok()) return 0;
  StatusOr<Value> n = normalize(doc->value);
  if (!n.ok()) return 0;
  std::string text;
  appendValue(text, *n, "", 0);
  StatusOr<Value> back = ParseJSON(text);
  if (!back.ok() || !equal(*back, *n)) std::abort();
  return 0;
}
