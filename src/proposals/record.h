// The stored form of a proposal: the record of "proposal.json", its times,
// and the two directions between the record and its JSON value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"
#include "quorvane/json/value.h"

namespace quor::proposals {

// An RFC 3339 date-time as stored: the text as read (written back as it
// is) and the instant it names, for ordering.
struct Time {
  std::string text;
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;

  bool set() const { return !text.empty(); }
  // The instant, earlier first; an unset time is the earliest.
  friend bool operator<(const Time& a, const Time& b) {
    if (a.set() != b.set()) return !a.set();
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.nanos < b.nanos;
  }

  // A whole-second instant in UTC, written "2025-03-01T14:05:09Z".
  static Time FromUnix(int64_t seconds);
  // The text that is written: as read, or for an unset time the zero time
  // "0001-01-01T00:00:00Z" (what a record without the member reads as).
  std::string written() const;
  // "2025-03-01 14:05": date, hours and minutes in the zone written with
  // the time.
  std::string minutes() const;
};

// The current time in UTC truncated to whole seconds.
Time nowUTC();

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". Errors: "%q is
// not an RFC 3339 date-time", followed for a text of that form by the part
// out of range ("(month out of range)", "(missing time zone)", ...).
quorvane::StatusOr<Time> parseTime(std::string_view text);

// One proposed file.
struct File {
  std::string Path;                   // project-relative, cleaned, "/"-separated
  std::string Before;                 // hex SHA-256 of the target when proposed; empty: it could not be read
  std::vector<std::string> Problems;  // what the check found
  std::vector<std::string> Notes;     // advice that does not block acceptance
};

inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRejected = "rejected";

struct Proposal {
  std::string ID;
  std::string Title;
  std::string Status;  // kPending, kInvalid, kAccepted or kRejected
  std::string Origin;  // "mcp", "derive" or "analyze"; set by the caller, never checked
  std::string Rationale;
  std::vector<std::string> SourceRefs;
  Time Created;
  std::optional<Time> Decided;
  std::string Reason;
  std::vector<File> Files;
};

// The record's JSON value, members in field order: id, title, status,
// origin, rationale (left out when empty), sourceRefs (left out when
// empty), created, decided (left out when absent), reason (left out when
// empty), files (always).
quorvane::Object proposalValue(const Proposal& p);
// path, before (always), problems and notes (each left out when empty).
quorvane::Object fileValue(const File& f);

// The file name of a proposal's record in its directory.
inline constexpr std::string_view kRecordFile = "proposal.json";

// The decoding of a record's JSON text. A key matches its member exactly or,
// failing that, without regard to letter case (host/records/keys.h);
// unknown keys are ignored; null leaves a member as it is. Errors:
// "proposal.json is empty" (nothing but white space), "proposal.json is
// truncated" (the text ends before its value does), the reader's other
// errors followed by where it stopped ("invalid character ',' looking for
// beginning of value at line 1, column 12"), and for a member of the wrong
// kind or form its path and what was expected, in the words of
// host/records/kinds.h ("title: expected a text, got a number",
// "files[0].path: expected a text, got a list", "created: \"yesterday\" is
// not an RFC 3339 date-time"; a record that is not an object: "expected an
// object, got a list").
quorvane::StatusOr<Proposal> decodeProposal(std::string_view json);

}  // namespace quor::proposals
