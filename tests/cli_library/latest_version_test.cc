#include "cli/doctor/latest_version.h"

#include <gtest/gtest.h>

#include <string>

namespace quor::cli {
namespace {

TEST(LatestVersion, HostOfAnAddress) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://quorvane.dev/x", "quorvane.dev"},
      {"https://quorvane.dev:8443/x?y#z", "quorvane.dev"},
      {"https://user@quorvane.dev/x", "quorvane.dev"},
      {"https://[::1]:8443/x", "::1"},
      {"quorvane.dev/x", "quorvane.dev"},
  };
  for (const Case& c : cases) EXPECT_EQ(hostOf(c.url), c.host) << c.url;
}

// A failed exchange says which request failed in the program's own words,
// before what the HTTPS client reports: nothing here needs a network (a
// port that refuses, a scheme the client is not allowed to use).
TEST(LatestVersion, AFailedRequestNamesItsAddress) {
  for (const std::string url : {"https://127.0.0.1:1/latest", "http://127.0.0.1:1/latest"}) {
    auto got = latestVersion(url);
    ASSERT_FALSE(got.ok()) << url;
    const std::string want = "HTTPS GET " + url + ": ";
    EXPECT_EQ(got.status().text().substr(0, want.size()), want) << got.status().text();
    EXPECT_GT(got.status().text().size(), want.size()) << "the client's reason follows";
  }
}

}  // namespace
}  // namespace quor::cli
