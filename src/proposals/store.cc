// Reading the store. Records are decoded the way a record decoder that
// ignores unknown keys does: a key matches its member exactly or, failing
// that, without regard to ASCII letter case; null leaves a member as it is;
// a value of the wrong type makes the whole record unreadable.
#include "proposals/store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cli/fsutil/files.h"
#include "quorvane/base/text.h"
#include "quorvane/json/json.h"
#include "quorvane/json/value.h"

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

bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lowerOrDigit(id[0])) return false;
  for (char c : id) {
    if (!lowerOrDigit(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return id.find("..") == std::string_view::npos;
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

StatusOr<Proposal> Store::Get(std::string_view id) const {
  if (!ValidID(id)) return Status::Plain("no proposal " + quorvane::quote(id));
  // A valid id holds no separator and no "..": plain concatenation stays
  // inside Dir.
  std::string path = Dir + "/" + std::string(id) + "/proposal.json";
  int openErr = 0;
  auto data = quor::cli::fsutil::readRegularFile(path, static_cast<size_t>(-1), &openErr);
  if (!data.ok()) {
    if (openErr == ENOENT) return Status::Plain("no proposal " + quorvane::quote(id) + " in " + Dir);
    return data.status();
  }
  auto p = decodeProposal(*data);
  if (!p.ok()) return Status::Wrap("proposal " + std::string(id), p.status());
  return p;
}

StatusOr<std::vector<Proposal>> Store::List(std::string_view status) const {
  std::vector<Proposal> out;
  DIR* dir = ::opendir(Dir.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return out;
    return quor::cli::osError("open", Dir, errno);
  }
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::lstat((Dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    auto p = Get(name);
    if (!p.ok()) continue;
    if (!status.empty() && p->Status != status) continue;
    out.push_back(std::move(*p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Proposal& a, const Proposal& b) {
    if (b.Created < a.Created) return true;
    if (a.Created < b.Created) return false;
    return a.ID < b.ID;
  });
  return out;
}

}  // namespace quor::proposals
