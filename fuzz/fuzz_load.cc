// Load of an arbitrary JSON document, with a small parent registry and a
// schema loader: a RuleSet or an error, never a crash; a RuleSet's bundle
// reads back through FromBundle to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quorvane/json/json.h"
#include "quorvane/ruleset/manifest.h"
#include "quorvane/ruleset/ruleset.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StatusOr<Value> doc = ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc.ok()) return 0;
  static const Value schema = *ParseJSON(R"({"Order":{"type":"object","properties":{"id":{"type":"string"},)"
                                         R"("total":{"type":"number"},"tax":{"type":"number"},"items":{"type":"array",)"
                                         R"("items":{"type":"object","properties":{"qty":{"type":"integer"}}}}}},)"
                                         R"("Customer":{"type":"object","properties":{"name":{"type":"string"}}}})");
  Loading loading;
  loading.schemas = [](std::string_view file) -> StatusOr<Value> {
    if (file == "order.json") return schema;
    return Value();
  };
  StatusOr<RuleSet> rs = Load(*doc, loading);
  if (!rs.ok()) return 0;
  StatusOr<std::string> bundle = Marshal(Value(rs->Bundle()));
  if (!bundle.ok()) std::abort();
  StatusOr<Value> back = ParseJSON(*bundle);
  if (!back.ok()) std::abort();
  StatusOr<RuleSet> rs2 = FromBundle(*back);
  if (!rs2.ok()) std::abort();
  StatusOr<std::string> bundle2 = Marshal(Value(rs2->Bundle()));
  if (!bundle2.ok() || *bundle2 != *bundle) std::abort();
  return 0;
}
