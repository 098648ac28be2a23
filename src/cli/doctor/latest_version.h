// The latest released version, fetched from the maker's download site.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/base/status.h"

namespace quor::cli {

// One HTTPS GET of url (TLS certificates and host names verified, HTTPS
// only, redirects included), at most 3 seconds for the whole exchange. A
// status other than 200 gives "HTTP <code>"; with 200 the first 100 bytes of
// the body (the rest is never read), trimmed of white space. A transport
// error gives "HTTPS GET <url>: <what failed>".
quorvane::StatusOr<std::string> latestVersion(std::string_view url);

// The host name of an address ("https://quorvane.dev/x" -> "quorvane.dev").
std::string hostOf(std::string_view url);

}  // namespace quor::cli
