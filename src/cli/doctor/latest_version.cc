// The one network request of the program. libcurl does the exchange; the
// body is cut in the write callback, so a large or endless answer costs no
// more than its first 100 bytes and the time limit.
//
// libcurl and the two dozen libraries it pulls in are loaded with dlopen
// when the request is made, not when the program starts: only `doctor`
// needs them, and loading them at start-up was half the start time of every
// command. Its header gives the types and constants; nothing links to it.
#include "cli/doctor/latest_version.h"

#include <dlfcn.h>

#define CURL_DISABLE_TYPECHECK 1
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
// The library's run-time name (its soname), and the package that has it.
constexpr const char* kCurlLibrary = "libcurl.so.4";
constexpr std::string_view kCurlPackage = "libcurl4";

// The functions used, found in the library once it is loaded.
struct CurlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  std::string error;  // why the library could not be used (empty: it can)
};

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// Loads the library and initialises it, once per process; the handle is
// kept for the life of the program.
const CurlApi& curlApi() {
  static const CurlApi api = [] {
    CurlApi a;
    void* lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      a.error = "the HTTPS client library " + std::string(kCurlLibrary) + " could not be loaded (install the " +
                std::string(kCurlPackage) + " package): " + (why ? why : "not found");
      return a;
    }
    if (!bind(lib, "curl_global_init", a.globalInit) || !bind(lib, "curl_easy_init", a.easyInit) ||
        !bind(lib, "curl_easy_cleanup", a.easyCleanup) || !bind(lib, "curl_easy_setopt", a.easySetopt) ||
        !bind(lib, "curl_easy_perform", a.easyPerform) || !bind(lib, "curl_easy_getinfo", a.easyGetinfo) ||
        !bind(lib, "curl_easy_strerror", a.easyStrerror)) {
      a.error = "the HTTPS client library " + std::string(kCurlLibrary) + " lacks a function it needs";
      return a;
    }
    if (a.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) a.error = "the HTTPS client could not be initialised";
    return a;
  }();
  return api;
}

struct Body {
  CURL* curl = nullptr;
  std::string data;
  bool cut = false;  // the exchange was ended here on purpose
};

size_t onData(char* ptr, size_t size, size_t n, void* userdata) {
  auto* body = static_cast<Body*>(userdata);
  size_t bytes = size * n;
  long code = 0;
  curlApi().easyGetinfo(body->curl, CURLINFO_RESPONSE_CODE, &code);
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
  const CurlApi& api = curlApi();
  const std::string target(url);
  auto transportError = [&](std::string_view what) {
    return Status::Plain("HTTPS GET " + target + ": " + std::string(what));
  };
  if (!api.error.empty()) return transportError(api.error);
  std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easyInit(), api.easyCleanup);
  if (!curl) return transportError("the HTTPS client could not be initialised");

  Body body;
  body.curl = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string agent = "quor/" + engineVersion();
  CURL* c = curl.get();
  auto set = api.easySetopt;
  set(c, CURLOPT_URL, target.c_str());
  set(c, CURLOPT_PROTOCOLS_STR, "https");
  set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(c, CURLOPT_FOLLOWLOCATION, 1L);
  set(c, CURLOPT_MAXREDIRS, 10L);
  set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  set(c, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_USERAGENT, agent.c_str());
  set(c, CURLOPT_ERRORBUFFER, errbuf);
  set(c, CURLOPT_WRITEFUNCTION, onData);
  set(c, CURLOPT_WRITEDATA, &body);

  CURLcode rc = api.easyPerform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut)) {
    return transportError(errbuf[0] != '\0' ? errbuf : api.easyStrerror(rc));
  }
  long code = 0;
  api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) return Status::Plain("HTTP " + std::to_string(code));
  return std::string(quorvane::trimSpace(body.data));
}

}  // namespace quor::cli
