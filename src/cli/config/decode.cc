// The strict decode of the project file: members are matched by exact key
// or else without regard to letter case (host/records/keys.h), unknown keys
// and values of the wrong kind are errors, null leaves a member as it is,
// and a key met twice (also in two spellings) decodes twice, the later
// value winning. The first error ends the decode; it names the member's
// path and what was expected in the words of host/records/kinds.h
// ("rules.include: expected a list of texts, got a text", "rules: unknown
// key \"Globs\"").
#include <charconv>
#include <functional>

#include "cli/config/config.h"
#include "host/records/keys.h"
#include "host/records/kinds.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::List;
using quorvane::Member;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

using host::Expected;
using host::expectedError;

using Decoder = std::function<Status(const Value&, const std::string& field)>;

struct Field {
  std::string_view name;
  Decoder decode;
};

// A whole number in digits that fits 64 bits; a number in another form
// (1.5, 1e+30, 100.0) is refused by its text.
Status decodeInt(const Value& v, const std::string& field, int64_t& out) {
  if (v.isNull()) return Status::Ok();
  if (!v.isNumberText()) return expectedError(field, Expected::kWholeNumber, v);
  std::string_view t = v.numberText();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec == std::errc::result_out_of_range && end == t.data() + t.size()) return host::outOfRange(field, t);
  if (ec != std::errc() || end != t.data() + t.size()) {
    return expectedError(field, Expected::kWholeNumber, t);
  }
  out = n;
  return Status::Ok();
}

Status decodeBool(const Value& v, const std::string& field, bool& out) {
  if (v.isNull()) return Status::Ok();
  if (!v.isBool()) return expectedError(field, Expected::kTrueOrFalse, v);
  out = v.asBool();
  return Status::Ok();
}

Status decodeRecord(const Value& v, const std::string& field, const std::vector<Field>& fields) {
  if (v.isNull()) return Status::Ok();
  if (!v.isObject()) return expectedError(field, Expected::kObject, v);
  for (const Member& m : v.asObject()) {
    const Field* f = nullptr;
    for (const Field& c : fields) {
      if (c.name == m.key) {
        f = &c;
        break;
      }
    }
    if (f == nullptr) {
      for (const Field& c : fields) {
        if (host::keyMatches(m.key, c.name)) {
          f = &c;
          break;
        }
      }
    }
    if (f == nullptr) return host::memberError(field, "unknown key " + quorvane::quote(m.key));
    QUOR_RETURN_IF_ERROR(f->decode(m.value, host::memberPath(field, f->name)));
  }
  return Status::Ok();
}

// Field builders.
Field str(std::string_view name, std::string& out) {
  return {name, [&out](const Value& v, const std::string& f) { return host::decodeText(v, f, out); }};
}
Field integer(std::string_view name, int64_t& out) {
  return {name, [&out](const Value& v, const std::string& f) { return decodeInt(v, f, out); }};
}
Field boolean(std::string_view name, bool& out) {
  return {name, [&out](const Value& v, const std::string& f) { return decodeBool(v, f, out); }};
}
Field strings(std::string_view name, std::vector<std::string>& out) {
  return {name, [&out](const Value& v, const std::string& f) { return host::decodeTexts(v, f, out); }};
}
Field record(std::string_view name, std::function<std::vector<Field>()> fields) {
  return {name, [fields](const Value& v, const std::string& f) { return decodeRecord(v, f, fields()); }};
}

Status decodeSource(const Value& v, const std::string& field, SchemaSource& s) {
  return decodeRecord(v, field,
                      {str("path", s.path), strings("schemas", s.schemas), str("pointer", s.pointer),
                       str("entity", s.entity), str("idPrefix", s.idPrefix)});
}

Field sources(std::string_view name, std::vector<SchemaSource>& out) {
  return {name, [&out](const Value& v, const std::string& f) -> Status {
            if (v.isNull()) {
              out.clear();
              return Status::Ok();
            }
            if (!v.isList()) return expectedError(f, Expected::kObjects, v);
            List l = v.asList();
            out.assign(l.size(), SchemaSource());
            for (size_t i = 0; i < l.size(); ++i)
              QUOR_RETURN_IF_ERROR(decodeSource(l[i], host::itemPath(f, i), out[i]));
            return Status::Ok();
          }};
}

// The members of the project file, laid out as the file nests them.
// clang-format off
Status decodeAll(const Value& v, Config& c) {
  return decodeRecord(
      v, "",
      {integer("quor", c.quor),
       record("project", [&c] {
         return std::vector<Field>{str("name", c.project.name), str("idPrefix", c.project.idPrefix)};
       }),
       record("rules", [&c] {
         return std::vector<Field>{str("dir", c.rules.dir), strings("include", c.rules.include)};
       }),
       record("output", [&c] {
         return std::vector<Field>{str("dir", c.output.dir), strings("manifests", c.output.manifests)};
       }),
       strings("languages", c.languages), strings("channels", c.channels),
       record("sources", [&c] {
         return std::vector<Field>{sources("openapi", c.sources.openAPI),
                                   sources("jsonSchema", c.sources.jsonSchema)};
       }),
       record("analyze", [&c] {
         return std::vector<Field>{strings("include", c.analyze.include), strings("exclude", c.analyze.exclude),
                                   integer("maxFiles", c.analyze.maxFiles)};
       }),
       record("mcp", [&c] {
         return std::vector<Field>{boolean("readOnly", c.mcp.readOnly), record("actor", [&c] {
                                     return std::vector<Field>{str("id", c.mcp.actor.id),
                                                               strings("roles", c.mcp.actor.roles)};
                                   })};
       }),
       record("proposals", [&c] { return std::vector<Field>{str("dir", c.proposals.dir)}; })});
}
// clang-format on

}  // namespace

StatusOr<Config> decodeConfig(const Value& document, const std::string& path) {
  Config c;
  if (Status s = decodeAll(document, c); !s.ok()) return Status::Plain(path + ": " + s.text());
  if (c.quor != 1) {
    return Status::Plain(path + ": quor must be 1 (the version of this file's format), not " + std::to_string(c.quor));
  }
  for (const auto* list : {&c.channels, &c.output.manifests}) {
    for (const std::string& ch : *list) {
      if (ch != "client" && ch != "server")
        return Status::Plain(path + ": unknown channel " + quorvane::quote(ch) + " (client or server)");
    }
  }
  for (const std::string& lang : c.languages) {
    bool known = false;
    for (std::string_view k : kLanguageKeys) known = known || k == lang;
    if (!known) {
      return Status::Plain(path + ": unknown language " + quorvane::quote(lang) + " (" +
                           quorvane::join(kLanguageKeys, ", ") + ")");
    }
  }
  return c;
}

}  // namespace quor::cli
