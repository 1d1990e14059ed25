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

// Stands in for the system's link handler: it keeps what it was asked to launch and, when error is
// set, fails with that text.
struct RecordingLauncher {
  std::mutex mutex;
  std::vector<std::string> launched;
  std::string error;

  // The closure holds a pointer to this recorder, so the recorder has to outlive the service that
  // gets it; the tests declare it first for that reason.
  services::UriLauncher fn() {
    return [this](const std::string& uri) -> Outcome<void> {
      std::lock_guard<std::mutex> g(mutex);
      // The URI is noted before the error is looked at, so an attempt that fails still shows up in
      // launched. An empty list therefore means the launcher was not reached at all.
      launched.push_back(uri);
      if (!error.empty()) return fail(error);
      return {};
    };
  }
};

// Each row goes through the service's open_url call. An accepted link must reach the launcher once
// and unchanged, while a refused one must stop before it.
TEST(Opener, OpensOnlyWebMailAndTelephoneLinks) {
  const struct {
    // This is a std::string because one row carries a NUL: 19 visible characters, the NUL and an x
    // make the length of 21 given there. Built from a plain literal, the text would end at the NUL
    // and equal a link that is accepted.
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
      // Web addresses that parse, and ones a browser would read differently.
      {"https://user:pw@example.org:8443/a/b;c?d=e&f=%20g#h", true},
      {"http://[::1]:8080/", true},
      {"https://xn--mller-kva.example/", true},
      {"https://m%C3%BCller.example/", true},
      {"https://example.org/a b", false},
      {"https://example.org/%zz", false},
      {"https://example.org/%4", false},
      {"https://example.org/a#b#c", false},
      {"https://example.org/\\evil.example", false},
      {"https://exa<mple.org/", false},
      {"https://example.org/\"onmouseover", false},
      {"https:example.org", false},
      {"https://", false},
      {"https:///path", false},
      {"https://-example.org/", false},
      {"https://example..org/", false},
      {"https://example.org:80a/", false},
      {"https://example.org/caf\xC3\xA9", false},
      {"https://a@b@example.org/", false},
      // Mail: recipients, headers, and what a mail program must never be told.
      {"mailto:a@example.org,b.c+tag@example.org", true},
      {"mailto:?subject=Notes%20from%20Norva&body=See%20page%203%0D%0A", true},
      {"MAILTO:Reader@Example.ORG?cc=x@example.org&bcc=y@example.org", true},
      {"mailto:a@example.org?body=https://example.org/x?y", true},
      {"mailto:a@example.org?attach=/etc/passwd", false},
      {"mailto:a@example.org?Attachment=file:///home/u/.ssh/id_rsa", false},
      {"mailto:a@example.org?subject=x&ATTACH=%2Fetc%2Fshadow", false},
      {"mailto:a@example.org?%61ttach=/etc/passwd", false},
      {"mailto:a@example.org?attachments=x", false},
      {"mailto:a@example.org?body=x&attach", false},
      {"mailto:a@example.org?=x", false},
      {"mailto:a@example.org?subject", false},
      {"mailto:a@example.org?x-y=1&&z=2", false},
      {"mailto:a@example.org?to=not-an-address", false},
      {"mailto:a@example.org?cc=a@b,c", false},
      {"mailto:a@example.org?subject=a b", false},
      {"mailto:a@example.org#frag", false},
      {"mailto:not-an-address", false},
      {"mailto:a@@example.org", false},
      {"mailto:.a@example.org", false},
      {"mailto:a..b@example.org", false},
      {"mailto:a@", false},
      {"mailto:@example.org", false},
      {"mailto:%22a%20b%22@example.org", false},
      {"mailto:a@[127.0.0.1]", false},
      {"mailto:a@example.org%0ABcc:victim@example.org", false},
      {"mailto:a@example.org?subject=x%0D%0ABcc:y@example.org", false},
      {"mailto:a@example.org?bcc%0A=y@example.org", false},
      {"mailto:a@example.org?body=%00", false},
      // Telephone numbers.
      {"tel:+44-20-7946-0000", true},
      {"tel:(555)%200100", false},
      {"tel:555.0100;phone-context=example.org", true},
      {"tel:+1-555-0100;ext=12", true},
      {"tel:", false},
      {"tel:+", false},
      {"tel:call-me", false},
      {"tel:+1 555 0100", false},
      {"tel:+1-555-0100?x=1", false},
      {"tel:+1-555-0100;=x", false},
      {"tel:+1-555-0100;ext=", false},
  };
  for (const auto& c : cases) {
    // A new recorder for each row keeps launched down to that row's own link, so the checks below
    // need no clearing in between.
    RecordingLauncher launcher;
    services::OpenerService opener(launcher.fn());
    testing::ServiceRig rig;
    const auto r = rig.call(opener, "open_url", Json{{"url", c.url}});
    EXPECT_EQ(r.ok(), c.opened) << c.url << ": " << r.error();
    if (c.opened) {
      // Success carries no data; the page gets null.
      EXPECT_TRUE(r.value().is_null());
      // The comparison is with the text as written. "Tel:+1-555-0100" must arrive with its capital
      // T, and percent escapes must arrive still encoded, so checking a link may not normalise it.
      EXPECT_EQ(launcher.launched, std::vector<std::string>{c.url});
    } else {
      // Refusals share one text, whichever rule the link broke, so a change to this wording
      // touches all the rows marked false.
      EXPECT_EQ(r.error(), "URL is not allowed to be opened") << c.url;
      EXPECT_TRUE(launcher.launched.empty()) << c.url;
    }
  }
}

// The link itself is acceptable here, so the failure can only come from the launcher, and its text
// must come back without a prefix or rewording.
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
  // The argument has the form of a web link, so it is the unknown operation name that is put to
  // the test.
  EXPECT_FALSE(rig.call(opener, "open_path", Json{{"url", "https://x"}}).ok());
  // A number in place of the text, and below it a missing url, must come back as failed replies.
  EXPECT_FALSE(rig.call(opener, "open_url", Json{{"url", 5}}).ok());
  EXPECT_FALSE(rig.call(opener, "open_url", Json::object()).ok());
  // One recorder serves the three calls, so this single check covers them together.
  EXPECT_TRUE(launcher.launched.empty());
}

}  // namespace
}  // namespace norva
