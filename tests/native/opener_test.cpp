// The opener: only web, mail and telephone links reach the system, exactly as
// the page wrote them.
#include "services/opener.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "service_test_util.hpp"

namespace norva {
namespace {

using shell::Json;

struct RecordingLauncher {
  std::mutex mutex;
  std::vector<std::string> launched;
  std::string error;

  services::UriLauncher fn() {
    return [this](const std::string& uri) {
      std::lock_guard<std::mutex> g(mutex);
      launched.push_back(uri);
      return error;
    };
  }
};

TEST(Opener, OpensOnlyWebMailAndTelephoneLinks) {
  const struct {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://example.org/a?b=c#d", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"mailto:reader@example.org?subject=Hi", true},
      {"Tel:+1-555-0100", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"/relative/path", false},
      {"example.org", false},
      {"httpx://example.org", false},
      {"", false},
      {" https://example.org", false},
      {"https://example.org ", false},
      {"https://example.org\n", false},
      {"https://exa\tmple.org", false},
      {std::string("https://example.org\0x", 21), false},
      {"\x7Fhttps://example.org", false},
  };
  for (const auto& c : cases) {
    RecordingLauncher launcher;
    services::OpenerService opener(launcher.fn());
    testing::ServiceRig rig;
    const auto r = rig.call(opener, "open_url", Json{{"url", c.url}});
    EXPECT_EQ(r.ok(), c.opened) << c.url << ": " << r.error();
    if (c.opened) {
      EXPECT_TRUE(r.value().is_null());
      EXPECT_EQ(launcher.launched, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(r.error(), "URL is not allowed to be opened") << c.url;
      EXPECT_TRUE(launcher.launched.empty()) << c.url;
    }
  }
}

TEST(Opener, ReportsTheSystemsErrorText) {
  RecordingLauncher launcher;
  launcher.error = "No application is registered as handling this file";
  services::OpenerService opener(launcher.fn());
  testing::ServiceRig rig;
  const auto r = rig.call(opener, "open_url", Json{{"url", "mailto:a@b"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), launcher.error);
}

TEST(Opener, OtherOperationsAndBadArgumentsLaunchNothing) {
  RecordingLauncher launcher;
  services::OpenerService opener(launcher.fn());
  testing::ServiceRig rig;
  EXPECT_FALSE(rig.call(opener, "open_path", Json{{"url", "https://x"}}).ok());
  EXPECT_FALSE(rig.call(opener, "open_url", Json{{"url", 5}}).ok());
  EXPECT_FALSE(rig.call(opener, "open_url", Json::object()).ok());
  EXPECT_TRUE(launcher.launched.empty());
}

}  // namespace
}  // namespace norva
