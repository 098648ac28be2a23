// The record of "proposal.json". A key matches its member exactly or,
// failing that, without regard to letter case (host/records/keys.h);
// unknown keys are ignored; null leaves a member as it is; a value of the
// wrong kind makes the whole record unreadable, with a message that names
// the member's path and what was expected (host/records/kinds.h). Times keep the text they were
// read with, so a record that is read and saved again (accept, reject) keeps
// its creation time as written.
#include "proposals/record.h"

#include <time.h>

#include <cstdio>

#include "host/records/json_out.h"
#include "host/records/keys.h"
#include "host/records/kinds.h"
#include "host/yaml/document.h"
#include "quorvane/base/text.h"
#include "quorvane/json/json.h"

namespace quor::proposals {

using quorvane::List;
using quorvane::Object;
using quorvane::Status;
using quorvane::StatusOr;
using quorvane::Value;

namespace {

using host::Expected;
using host::expectedError;

using host::decodeText;
using host::decodeTexts;

// A time member; path: the member's, for messages.
Status decodeTime(const Value& v, const std::string& path, Time& out) {
  // The caller's value stays untouched on null and on error; out is assigned only after a
  // successful parse.
  if (v.isNull()) return Status::Ok();
  if (!v.isString()) return expectedError(path, Expected::kDateTime, v);
  auto t = parseTime(v.asString());
  if (!t.ok()) return host::memberError(path, t.status().text());
  out = *t;
  return Status::Ok();
}

// The member of keys that a JSON key names: exact first, then without
// regard to case; -1 when none.
int fieldIndex(std::string_view key, std::initializer_list<std::string_view> keys) {
  // The result doubles as the case number in the callers' switches, so the order of keys and the
  // order of cases must change together. Two full passes are needed: in a single one, a looser
  // match early in the list would win over an exact match further on.
  int i = 0;
  for (std::string_view k : keys) {
    if (k == key) return i;
    ++i;
  }
  i = 0;
  for (std::string_view k : keys) {
    if (host::keyMatches(key, k)) return i;
    ++i;
  }
  return -1;
}

// One item of files; path: its own ("files[0]").
Status decodeFile(const Value& v, const std::string& path, File& f) {
  // A null item is accepted and leaves f as the caller made it.
  if (v.isNull()) return Status::Ok();
  if (!v.isObject()) return expectedError(path, Expected::kObject, v);
  auto at = [&path](std::string_view key) { return host::memberPath(path, key); };
  for (const quorvane::Member& m : v.asObject()) {
    Status s;
    switch (fieldIndex(m.key, {"path", "before", "problems", "notes"})) {
      case 0: s = decodeText(m.value, at("path"), f.Path); break;
      case 1: s = decodeText(m.value, at("before"), f.Before); break;
      case 2: s = decodeTexts(m.value, at("problems"), f.Problems); break;
      case 3: s = decodeTexts(m.value, at("notes"), f.Notes); break;
      default: break;
    }
    if (!s.ok()) return s;
  }
  return Status::Ok();
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the very end. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down. January of
  // year 0000 has y = -1 here, which gives era -1 and yoe 399 instead of a negative yoe.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are renumbered from March = 0, and (153 * month + 2) / 5 gives the days before each:
  // April is 1 and yields 31, the length of March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The proleptic Gregorian date of a day count since 1970-01-01.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The inverse of daysFromCivil, with the same March-based years. Day 59 becomes 719527, then era
  // 4, doe 135139, yoe 370 and doy 0, which is 1970-03-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. The last day of a four-year
  // group, doe 1460, would otherwise count as year 4; with them it is 1459 / 365 = 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 of the March-based year are January and February, which is why the next line
  // adds one to the year for them.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Reading this text back gives a set time, not an unset one, because set() looks only at whether
// the text is empty.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// Sets the member unless the text is empty.
void setText(const Object& o, std::string_view key, const std::string& text) {
  if (!text.empty()) o.Set(key, Value::String(text));
}

}  // namespace

// Works through the text with one cursor, pos, which digits and lit move forward only when they
// match. A fault in the fixed part up to the seconds gives the bare message; later faults add
// their reason in brackets.
StatusOr<Time> parseTime(std::string_view text) {
  const std::string notOne = quorvane::quote(text) + " is not " + std::string(host::expectedWords(Expected::kDateTime));
  auto bad = [&](std::string_view why) { return Status::Plain(notOne + " (" + std::string(why) + ")"); };
  size_t pos = 0;
  // Takes exactly n digits. On failure pos stays put, but out may already be changed, so callers
  // must not use it then.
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
    return Status::Plain(notOne);
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return bad("month out of range");
  // The month has to be checked before this line, as it indexes the table. February gets its 29th
  // day only in a leap year: 2000 has one, 1900 does not.
  int maxDay = kMonthDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  if (day < 1 || day > maxDay) return bad("day out of range");
  if (hour > 23) return bad("hour out of range");
  if (minute > 59) return bad("minute out of range");
  // A leap second written as 60 is refused.
  if (second > 59) return bad("second out of range");
  int32_t nanos = 0;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    size_t start = pos;
    // The scale is the worth of the next digit in nanoseconds: ".25" adds 2 * 100000000 and 5 *
    // 10000000, giving 250000000. After nine digits it is 0, so further digits are read but
    // dropped, without rounding.
    int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanos += static_cast<int32_t>((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad("fraction without digits");
  }
  int64_t offset = 0;
  // Z leaves the offset at 0, so the branch has nothing to do; lit has already moved past the
  // letter.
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
  // The offset is subtracted to reach UTC: "1970-01-01T01:00:00+01:00" has 3600 seconds of local
  // time less 3600 of offset, so 0. Times written in different zones can thus be compared by
  // seconds and nanos.
  t.seconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second - offset;
  t.nanos = nanos;
  return t;
}

StatusOr<Proposal> decodeProposal(std::string_view json) {
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return Status::Plain(std::string(kRecordFile) + " is empty");
  }
  quorvane::ReadFacts facts;
  auto doc = host::parseJSONPlaced(json, &facts);
  if (!doc.ok()) {
    // A text that ends before its value does was cut short; any other fault
    // is the reader's, with where it stopped.
    if (facts.stoppedAt >= json.size()) return Status::Plain(std::string(kRecordFile) + " is truncated");
    return doc.status();
  }
  Proposal p;
  // A document that is just null reads as a proposal with all its defaults.
  if (doc->isNull()) return p;
  if (!doc->isObject()) return expectedError("", Expected::kObject, *doc);
  // Members are taken in the order the object yields them, and the first bad one ends the
  // decoding; the partly filled p is then discarded.
  for (const quorvane::Member& m : doc->asObject()) {
    const Value& v = m.value;
    Status s;
    switch (fieldIndex(m.key, {"id", "title", "status", "origin", "rationale", "sourceRefs", "created", "decided",
                               "reason", "files"})) {
      case 0: s = decodeText(v, "id", p.ID); break;
      case 1: s = decodeText(v, "title", p.Title); break;
      case 2: s = decodeText(v, "status", p.Status); break;
      case 3: s = decodeText(v, "origin", p.Origin); break;
      case 4: s = decodeText(v, "rationale", p.Rationale); break;
      case 5: s = decodeTexts(v, "sourceRefs", p.SourceRefs); break;
      case 6: s = decodeTime(v, "created", p.Created); break;
      case 7:
        if (v.isNull()) {
          // Unlike the text members, null here clears a value that an earlier matching key may
          // have set.
          p.Decided.reset();
        } else {
          // Decoding into a local keeps Decided absent unless the time was read successfully.
          Time t;
          s = decodeTime(v, "decided", t);
          if (s.ok()) p.Decided = t;
        }
        break;
      case 8: s = decodeText(v, "reason", p.Reason); break;
      case 9:
        if (v.isNull()) {
          p.Files.clear();
        } else if (!v.isList()) {
          s = expectedError("files", Expected::kObjects, v);
        } else {
          // Emptying the list first makes a later matching key, such as "Files" after "files",
          // replace the earlier items instead of adding to them.
          p.Files.clear();
          for (const Value& item : v.asList()) {
            // The item is added before it is decoded, so size() - 1 is its own index and the first
            // one is reported as "files[0]". A null item therefore still takes a place in the
            // list, as an empty File.
            p.Files.emplace_back();
            s = decodeFile(item, host::itemPath("files", p.Files.size() - 1), p.Files.back());
            // This leaves only the item loop; the check after the switch returns the error.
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
  // Rounds down for instants before 1970 too, keeping rest within 0 to 86399. For -1, (1 + 86399)
  // / 86400 is 1, so days is -1 and rest 86399: 1969-12-31T23:59:59Z.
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
  // Characters 0 to 9 are the date and 11 to 15 the clock. No zone conversion takes place, so
  // "2025-03-01T14:05:09+02:00" shows as "2025-03-01 14:05".
  return t.substr(0, 10) + " " + t.substr(11, 5);
}

Time nowUTC() { return Time::FromUnix(static_cast<int64_t>(::time(nullptr))); }

Object fileValue(const File& f) {
  Object o = Object::New();
  o.Set("path", Value::String(f.Path));
  o.Set("before", Value::String(f.Before));
  if (!f.Problems.empty()) o.Set("problems", host::stringList(f.Problems));
  if (!f.Notes.empty()) o.Set("notes", host::stringList(f.Notes));
  return o;
}

// The keys are those decodeProposal looks for, so a saved record can be read again. Unknown keys
// ignored in reading are not held in Proposal and so are absent from what is written.
Object proposalValue(const Proposal& p) {
  Object o = Object::New();
  o.Set("id", Value::String(p.ID));
  o.Set("title", Value::String(p.Title));
  o.Set("status", Value::String(p.Status));
  o.Set("origin", Value::String(p.Origin));
  setText(o, "rationale", p.Rationale);
  if (!p.SourceRefs.empty()) o.Set("sourceRefs", host::stringList(p.SourceRefs));
  o.Set("created", Value::String(p.Created.written()));
  if (p.Decided) o.Set("decided", Value::String(p.Decided->written()));
  setText(o, "reason", p.Reason);
  List files = List::New();
  for (const File& f : p.Files) files.push_back(fileValue(f));
  o.Set("files", files);
  return o;
}

}  // namespace quor::proposals
