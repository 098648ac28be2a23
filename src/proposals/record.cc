// The record of "proposal.json". Records are decoded the way a record
// decoder that ignores unknown keys does: a key matches its member exactly
// or, failing that, without regard to ASCII letter case; null leaves a
// member as it is; a value of the wrong type makes the whole record
// unreadable. Times keep the text they were read with, so a record that is
// read and saved again (accept, reject) keeps its creation time as written.
#include "proposals/record.h"

#include <time.h>

#include <cstdio>

#include "quorvane/base/text.h"
#include "quorvane/json/json.h"

namespace quor::proposals {

using quorvane::Kind;
using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

std::string_view kindName(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool: return "bool";
    case Kind::String: return "string";
    case Kind::Object: return "object";
    case Kind::List: return "array";
    default: return "number";
  }
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Decodes one record type: the members are matched to fields by name and
// each field's decoder is called with the value.
class Decoder {
 public:
  explicit Decoder(std::string type) : type_(std::move(type)) {}

  Status mismatch(const Value& v, std::string_view field, std::string_view want) const {
    return Status::Plain("json: cannot unmarshal " + std::string(kindName(v)) + " into Go struct field " + type_ +
                         "." + std::string(field) + " of type " + std::string(want));
  }

  Status text(const Value& v, std::string_view field, std::string& out) const {
    if (v.isNull()) return Status::Ok();
    if (!v.isString()) return mismatch(v, field, "string");
    out = std::string(v.asString());
    return Status::Ok();
  }

  Status texts(const Value& v, std::string_view field, std::vector<std::string>& out) const {
    if (v.isNull()) {
      out.clear();
      return Status::Ok();
    }
    if (!v.isList()) return mismatch(v, field, "[]string");
    out.clear();
    for (const Value& item : v.asList()) {
      if (item.isNull()) {
        out.emplace_back();
        continue;
      }
      if (!item.isString()) return mismatch(item, field, "string");
      out.emplace_back(item.asString());
    }
    return Status::Ok();
  }

  Status time(const Value& v, std::string_view field, Time& out) const {
    if (v.isNull()) return Status::Ok();
    if (!v.isString()) return mismatch(v, field, "time.Time");
    auto t = parseTime(v.asString());
    if (!t.ok()) return t.status();
    out = *t;
    return Status::Ok();
  }

 private:
  std::string type_;
};

// The member of keys that a JSON key names: exact first, then without
// regard to case; -1 when none.
int fieldIndex(std::string_view key, std::initializer_list<std::string_view> keys) {
  int i = 0;
  for (std::string_view k : keys) {
    if (k == key) return i;
    ++i;
  }
  i = 0;
  for (std::string_view k : keys) {
    if (asciiEqualFold(k, key)) return i;
    ++i;
  }
  return -1;
}

Status decodeFile(const Value& v, File& f) {
  if (v.isNull()) return Status::Ok();
  Decoder d("File");
  if (!v.isObject()) return d.mismatch(v, "files", "proposals.File");
  for (const quorvane::Member& m : v.asObject()) {
    Status s;
    switch (fieldIndex(m.key, {"path", "before", "problems", "notes"})) {
      case 0: s = d.text(m.value, "path", f.Path); break;
      case 1: s = d.text(m.value, "before", f.Before); break;
      case 2: s = d.texts(m.value, "problems", f.Problems); break;
      case 3: s = d.texts(m.value, "notes", f.Notes); break;
      default: break;
    }
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The proleptic Gregorian date of a day count since 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// Sets the member unless the text is empty.
void setText(const Object& o, std::string_view key, const std::string& text) {
  if (!text.empty()) o.Set(key, Value::String(text));
}

Value textList(const std::vector<std::string>& items) {
  List l = List::New();
  for (const std::string& s : items) l.push_back(Value::String(s));
  return l;
}

}  // namespace

StatusOr<Time> parseTime(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return Status::Plain("parsing time " + quorvane::quote(text) + " as RFC 3339: " + std::string(why));
  };
  size_t pos = 0;
  auto digits = [&](size_t n, int& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
  };
  auto lit = [&](char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!digits(4, year) || !lit('-') || !digits(2, month) || !lit('-') || !digits(2, day) || !lit('T') ||
      !digits(2, hour) || !lit(':') || !digits(2, minute) || !lit(':') || !digits(2, second)) {
    return bad("not of the form 2006-01-02T15:04:05Z07:00");
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return bad("month out of range");
  int maxDay = kMonthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > maxDay) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  if (second > 59) return bad("second out of range");
  int32_t nanos = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<int32_t>((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad("fraction without digits");
  }
  int64_t offset = 0;
  if (lit('Z')) {
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(2, oh) || !lit(':') || !digits(2, om)) return bad("bad time zone offset");
    if (oh > 23 || om > 59) return bad("time zone offset out of range");
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad("missing time zone");
  }
  if (pos != text.size()) return bad("extra text after the time");
  Time t;
  t.text = std::string(text);
  t.seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
              hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  return t;
}

StatusOr<Proposal> decodeProposal(std::string_view json) {
  auto doc = quorvane::ParseJSON(json);
  if (!doc.ok()) return doc.status();
  Proposal p;
  if (doc->isNull()) return p;
  Decoder d("Proposal");
  if (!doc->isObject()) {
    return Status::Plain("json: cannot unmarshal " + std::string(kindName(*doc)) +
                         " into Go value of type proposals.Proposal");
  }
  for (const quorvane::Member& m : doc->asObject()) {
    const Value& v = m.value;
    Status s;
    switch (fieldIndex(m.key, {"id", "title", "status", "origin", "rationale", "sourceRefs", "created", "decided",
                               "reason", "files"})) {
      case 0: s = d.text(v, "id", p.ID); break;
      case 1: s = d.text(v, "title", p.Title); break;
      case 2: s = d.text(v, "status", p.Status); break;
      case 3: s = d.text(v, "origin", p.Origin); break;
      case 4: s = d.text(v, "rationale", p.Rationale); break;
      case 5: s = d.texts(v, "sourceRefs", p.SourceRefs); break;
      case 6: s = d.time(v, "created", p.Created); break;
      case 7:
        if (v.isNull()) {
          p.Decided.reset();
        } else {
          Time t;
          s = d.time(v, "decided", t);
          if (s.ok()) p.Decided = t;
        }
        break;
      case 8: s = d.text(v, "reason", p.Reason); break;
      case 9:
        if (v.isNull()) {
          p.Files.clear();
        } else if (!v.isList()) {
          s = d.mismatch(v, "files", "[]proposals.File");
        } else {
          p.Files.clear();
          for (const Value& item : v.asList()) {
            p.Files.emplace_back();
            s = decodeFile(item, p.Files.back());
            if (!s.ok()) break;
          }
        }
        break;
      default: break;
    }
    if (!s.ok()) return s;
  }
  return p;
}


Time Time::FromUnix(int64_t seconds) {
  int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  int64_t rest = seconds - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  Time t;
  t.text = buf;
  t.seconds = seconds;
  return t;
}

std::string Time::written() const { return set() ? text : std::string(kZeroTime); }

std::string Time::minutes() const {
  // The text passed parseTime (or is the zero time): the date and the
  // clock are at fixed places.
  std::string t = written();
  return t.substr(0, 10) + " " + t.substr(11, 5);
}

Time nowUTC() { return Time::FromUnix(static_cast<int64_t>(::time(nullptr))); }

Object fileValue(const File& f) {
  Object o = Object::New();
  o.Set("path", Value::String(f.Path));
  o.Set("before", Value::String(f.Before));
  if (!f.Problems.empty()) o.Set("problems", textList(f.Problems));
  if (!f.Notes.empty()) o.Set("notes", textList(f.Notes));
  return o;
}

Object proposalValue(const Proposal& p) {
  Object o = Object::New();
  o.Set("id", Value::String(p.ID));
  o.Set("title", Value::String(p.Title));
  o.Set("status", Value::String(p.Status));
  o.Set("origin", Value::String(p.Origin));
  setText(o, "rationale", p.Rationale);
  if (!p.SourceRefs.empty()) o.Set("sourceRefs", textList(p.SourceRefs));
  o.Set("created", Value::String(p.Created.written()));
  if (p.Decided) o.Set("decided", Value::String(p.Decided->written()));
  setText(o, "reason", p.Reason);
  List files = List::New();
  for (const File& f : p.Files) files.push_back(fileValue(f));
  o.Set("files", files);
  return o;
}

}  // namespace quor::proposals
