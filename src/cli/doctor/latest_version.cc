// The one network request of the program. libcurl does the exchange; the
// body is cut in the write callback, so a large or endless answer costs no
// more than its first 100 bytes and the time limit.
#include "cli/doctor/latest_version.h"

#include <curl/curl.h>

#include <memory>

#include "cli/app/program.h"
#include "quorvane/base/text.h"

namespace quor::cli {

using quorvane::Status;
using quorvane::StatusOr;

namespace {

constexpr size_t kBodyLimit = 100;
constexpr long kTimeoutMs = 3000;

struct Body {
  CURL* curl = nullptr;
  std::string data;
  bool cut = false;  // the exchange was ended here on purpose
};

size_t onData(char* ptr, size_t size, size_t n, void* userdata) {
  auto* body = static_cast<Body*>(userdata);
  size_t bytes = size * n;
  long code = 0;
  curl_easy_getinfo(body->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) {
    // Only the status matters then: no need to read what follows.
    body->cut = true;
    return 0;
  }
  size_t room = kBodyLimit - body->data.size();
  if (bytes >= room) {
    body->data.append(ptr, room);
    body->cut = true;
    return 0;  // ends the transfer; the answer is complete for our purpose
  }
  body->data.append(ptr, bytes);
  return bytes;
}

}  // namespace

std::string hostOf(std::string_view url) {
  size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    size_t close = rest.find(']');
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

StatusOr<std::string> latestVersion(std::string_view url) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  const std::string target(url);
  auto transportError = [&](std::string_view what) {
    return Status::Plain("Get " + quorvane::quote(target) + ": " + std::string(what));
  };
  if (!initialised) return transportError("the HTTPS client could not be initialised");
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return transportError("the HTTPS client could not be initialised");

  Body body;
  body.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string agent = "quor/" + engineVersion();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut)) {
    return transportError(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc));
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) return Status::Plain("HTTP " + std::to_string(code));
  return std::string(quorvane::trimSpace(body.data));
}

}  // namespace quor::cli
