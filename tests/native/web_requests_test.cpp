#include "shell/web_requests.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* uri;
  bool allowed;
};

TEST(WebRequests, OnlyTheAppsOwnLoadsLeaveTheWebProcess) {
  const Case cases[] = {
      {"norva://app/index.html", true},
      {"norva://app/readium/ReadiumCSS-before.css", true},
      {"blob:norva://app/2c1f0a3e-1111-4222-8333-944445555666", true},
      {"data:image/png;base64,AAAA", true},
      {"about:blank", true},
      {"http://localhost:8080/x", true},
      {"http://127.0.0.1:9/x", true},
      {"https://[::1]/x", true},
      {"HTTP://LOCALHOST/x", true},
      // Outside addresses, including other loopback addresses the page
      // treats as outside and names that only start like a local one.
      {"http://127.0.0.2:8080/pixel.png", false},
      {"https://example.org/font.woff2", false},
      {"http://localhost.example.com/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost@example.org/x", false},
      {"ws://example.org/socket", false},
      {"wss://127.0.0.2/socket", false},
      {"ftp://example.org/file", false},
      {"file:///etc/hostname", false},
      {"https:example.org/x", false},
      {"http://[::1/x", false},
      {"", false},
      {":nothing", false},
  };
  for (const Case& c : cases) EXPECT_EQ(norva::shell::may_request(c.uri), c.allowed) << c.uri;
}

TEST(WebRequests, CredentialsBeforeALocalNameDoNotHideTheRealHost) {
  EXPECT_TRUE(norva::shell::may_request("http://user:pass@127.0.0.1/x"));
  EXPECT_FALSE(norva::shell::may_request("http://127.0.0.1@127.0.0.2/x"));
}

}  // namespace
