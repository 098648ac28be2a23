// The proposals store of one project: a directory holding one subdirectory
// per proposal, named by its id, with the record "proposal.json" and the
// proposed files below "files". There is no index and no lock; every call
// reads the disk afresh.
//
// This part of the store reads only: a proposal by id and the listing with
// an optional status filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/status.h"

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
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". Errors: "parsing
// time %q as RFC 3339: ...".
quorvane::StatusOr<Time> parseTime(std::string_view text);

// One proposed file.
struct File {
  std::string Path;    // project-relative, "/"-separated
  std::string Before;  // hex SHA-256 of the target when proposed; empty: it could not be read
  std::vector<std::string> Problems;
  std::vector<std::string> Notes;
};

struct Proposal {
  std::string ID;
  std::string Title;
  std::string Status;  // "pending", "invalid", "accepted" or "rejected"
  std::string Origin;  // "mcp", "derive" or "analyze"
  std::string Rationale;
  std::vector<std::string> SourceRefs;
  Time Created;
  std::optional<Time> Decided;
  std::string Reason;
  std::vector<File> Files;
};

// Whether a text may name a proposal: "^[a-z0-9][a-z0-9._-]{0,79}$"
// without "..".
bool ValidID(std::string_view id);

struct Store {
  std::string Dir;       // the proposals directory, absolute
  std::string Root;      // the project root, absolute
  std::string RulesDir;  // absolute; empty means Root joined with "rules"

  // The stored proposal. Errors: "no proposal %q" (an id that is not
  // valid), "no proposal %q in <Dir>", the read error, "proposal <id>:
  // <decoding error>". Unknown keys are ignored.
  quorvane::StatusOr<Proposal> Get(std::string_view id) const;

  // Every proposal, or those whose status equals status exactly when it is
  // not empty; later Created first, equal times by ID in byte order. A
  // missing Dir gives an empty list; entries that are not directories, or
  // whose record cannot be read, are skipped.
  quorvane::StatusOr<std::vector<Proposal>> List(std::string_view status) const;
};

// The decoding of a record's JSON text (Get without the file).
quorvane::StatusOr<Proposal> decodeProposal(std::string_view json);

}  // namespace quor::proposals
