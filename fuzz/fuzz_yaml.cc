// The portable YAML reader on arbitrary bytes: it must end in a value or an
// error, never crash, hang or exhaust memory; a value it gives writes out as
// JSON that reads back equal. Wherever the subset reader takes the bytes,
// libyaml must read them as one document with the same tree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/yaml/document.h"
#include "host/yaml/subset.h"
#include "host/yaml/yaml.h"
#include "quorvane/json/json.h"
#include "quorvane/values/values.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  quor::host::YamlDocument subset;
  if (quor::host::readYamlSubset(in, subset)) {
    quor::host::YamlStream lib(in, quor::host::YamlStream::Reader::kLibyamlOnly);
    auto first = lib.next();
    if (!first.ok() || !first->has_value() || !(*first)->sameTree(subset)) std::abort();
    auto second = lib.next();
    if (!second.ok() || second->has_value()) std::abort();
  }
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
