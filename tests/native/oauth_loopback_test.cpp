/*
 * Checks the short-lived local HTTP listener that receives an OAuth redirect, from plain text
 * handling up to real sockets. The first tests feed strings to the percent decoder, the request
 * parser and the page builders. The later ones open a listener, send it a request over a loopback
 * connection and compare two results: the reply the client reads and the event the app records.
 * Serving happens on another thread, so the app must outlive it, and an expected event is looked
 * up only after joining that thread or waiting for the event.
 */
#include "commands/oauth_loopback.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/commands.hpp"
#include "fake_app.hpp"
#include "socket_client.hpp"
#include "util/text.hpp"

namespace norva::commands {
namespace {

using namespace std::chrono_literals;
using norva::testing::connect_loopback;
using norva::testing::FakeApp;
using norva::testing::read_to_end;
using norva::testing::send_text;

TEST(PercentDecode, DecodesEscapesAndPlusLeavesTheRest) {
  struct Case {
    std::string in, out;
  };
  // An escape that is not a percent sign and two hex digits stays as written. In "%%41" the first
  // sign is therefore kept and "%41" becomes A. Bytes that do not form UTF-8 turn into U+FFFD, and
  // the cut-off sequence E2 82 gives one such mark, not two.
  const Case cases[] = {
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"abc%4", "abc%4"},
      {"100%", "100%"},
      {"a+b", "a b"},
      {"4%2F0Ab", "4/0Ab"},
      {"%2f%2F", "//"},
      {"%%41", "%A"},
      {"%C3%A9t%C3%A9", "\u00e9t\u00e9"},
      {"%FF", "\uFFFD"},
      {"a%E2%82b", "a\uFFFDb"},
      {"%3Cb%3E", "<b>"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

std::string request_for(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nAccept: */*\r\n\r\n";
}

TEST(ParseOAuthRequest, TakesCodeErrorAndStateFromTheRequestLine) {
  struct Case {
    std::string raw;
    std::string code, error, state;
    bool success;
  };
  // The query that still fits, and one pushed past the part that is read.
  const std::string prefix = "GET /?pad=";
  // The prefix has 10 characters and "&code=late1" has 11, so 8171 letters of padding make the
  // text exactly 8192 long and the code is read whole.
  const std::string fits = prefix + std::string(8192 - prefix.size() - 11, 'p') + "&code=late1";
  // Two more letters of padding leave room for only 9 characters of "&code=late2" within 8192, so
  // the parser sees "&code=lat" and answers "lat".
  const std::string past = prefix + std::string(8192 - prefix.size() - 9, 'p') + "&code=late2";
  // The rows fix these rules: a repeated name keeps its last value, names are case-sensitive, and
  // a value starts after the first equals sign, so "code=a=b" gives "a=b". An error makes the
  // result a failure even when a code came with it, and so does having neither. A request line
  // that breaks off early is still parsed.
  const Case cases[] = {
      {request_for("/"), "", "", "", false},
      {request_for("/?code=4%2F0Ab&state=xyz"), "4/0Ab", "", "xyz", true},
      {request_for("/?error=access_denied&state=s1"), "", "access_denied", "s1", false},
      {request_for("/?code=c&error=e"), "c", "e", "", false},
      {request_for("/?code=first&code=second"), "second", "", "", true},
      {request_for("/?CODE=x&Code=y&state=ok"), "", "", "ok", false},
      {request_for("/?code&state="), "", "", "", false},
      {request_for("/?code=a=b&&x=1"), "a=b", "", "", true},
      {request_for("/cb?code=a+b%20c"), "a b c", "", "", true},
      {"GET /?code=lf HTTP/1.1\nHost: x\n\n", "lf", "", "", true},
      {"GET\r\n\r\n", "", "", "", false},
      {"", "", "", "", false},
      {"GET /?code=x", "x", "", "", true},
      {"GET /?code=\xff HTTP/1.1\r\n", "\uFFFD", "", "", true},
      {fits, "late1", "", "", true},
      {past + " HTTP/1.1\r\n", "lat", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 60));
    const OAuthResult r = parse_oauth_request(c.raw);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.succeeded(), c.success);
  }
}

TEST(ReplyPage, SuccessPage) {
  OAuthResult r{"abc", "", "xyz"};
  EXPECT_EQ(build_reply_page(r),
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norva</title></head>"
            "<body style=\"font-family:-apple-system,Segoe UI,sans-serif;text-align:center;"
            "padding-top:90px;color:#2b2b2b\"><h2>Norva is now linked \u2713</h2>"
            "<p style=\"color:#666\">You can close this tab and return to Norva.</p>"
            "</body></html>");
}

TEST(ReplyPage, FailurePageShowsTheErrorAsText) {
  struct Case {
    std::string error, message;
  };
  // The error text comes from the request, so markup characters in it must reach the page as
  // entities. An empty error leaves the sentence starting with its full stop.
  const Case cases[] = {
      {"access_denied", "access_denied. You can close this tab and try again."},
      {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;. You can close this tab and try again."},
      {"", ". You can close this tab and try again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_reply_page(OAuthResult{"", c.error, ""}),
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norva</title></head>"
              "<body style=\"font-family:-apple-system,Segoe UI,sans-serif;text-align:center;"
              "padding-top:90px;color:#2b2b2b\"><h2>Linking failed \u2715</h2>"
              "<p style=\"color:#666\">" +
                  c.message + "</p></body></html>");
  }
}

// Splits a raw response into its head lines and body.
struct Response {
  std::vector<std::string> head;
  std::string body;
};
Response split_response(const std::string& raw) {
  Response r;
  // Without a blank line the response counts as incomplete and both parts stay empty; the socket
  // tests assert on the head before they index it.
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  // Adding 2 keeps the line break of the last header, so the search in the loop finds an end for
  // every line and never returns npos.
  std::string head = raw.substr(0, end + 2);
  for (std::size_t pos = 0; pos < head.size();) {
    const auto eol = head.find("\r\n", pos);
    r.head.push_back(head.substr(pos, eol - pos));
    pos = eol + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}

TEST(ReplyResponse, HeadersAndLength) {
  const OAuthResult r{"abc", "", ""};
  const Response resp = split_response(build_reply_response(r));
  // The page holds a check mark that takes three bytes in UTF-8, so Content-Length must be the
  // size in bytes, which is what size() counts.
  const std::string page = build_reply_page(r);
  EXPECT_EQ(resp.head,
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8",
                                      "Content-Length: " + std::to_string(page.size()), "Connection: close"}));
  EXPECT_EQ(resp.body, page);
}

// A listener served on a thread the test joins, so nothing outlives the test.
class Listener {
 public:
  // Throws if no port can be opened, before any thread exists. The port is stored first, so a test
  // can connect as soon as the constructor returns.
  Listener(FakeApp& app, LoopbackTimeouts timeouts) {
    auto l = open_loopback_listener();
    if (!l) throw std::runtime_error(l.error());
    port = l->port;
    // std::thread copies its arguments, so std::ref is needed for the events to land in the test's
    // own app.
    thread_ = std::thread(serve_oauth_redirect, l->fd, std::ref(app), timeouts);
  }
  // Destroying a std::thread that is still joinable ends the program, so an early return from a
  // failed ASSERT must join too. This blocks until serving ends, which the timeouts bound.
  ~Listener() { join(); }
  // The check lets a test join early to read the events and the destructor call it again.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool joinable() const { return thread_.joinable(); }
  std::uint16_t port = 0;

 private:
  std::thread thread_;
};

struct Exchange {
  std::string raw;
  bool closed = false;
};
// Sends one request and reads the answer for up to 5 seconds. If the connection fails, the result
// is an empty text with closed still false.
Exchange ask(std::uint16_t port, const std::string& request) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  send_text(fd, request);
  Exchange e;
  e.raw = read_to_end(fd, 5s, &e.closed);
  ::close(fd);
  return e;
}

TEST(LoopbackListener, ServesOneRedirectAndEmitsTheResult) {
  FakeApp app;
  // The first time limits the whole wait for a redirect, the second how long one connection may
  // stay silent. The app is declared before the listener, so it is destroyed after the thread has
  // been joined.
  Listener listener(app, {5s, 2s});
  ASSERT_NE(listener.port, 0);

  const Exchange e = ask(listener.port, request_for("/?code=abc&state=xyz"));
  EXPECT_TRUE(e.closed);
  const Response resp = split_response(e.raw);
  ASSERT_FALSE(resp.head.empty()) << e.raw;
  EXPECT_EQ(resp.head[0], "HTTP/1.1 200 OK");
  const OAuthResult expected{"abc", "", "xyz"};
  EXPECT_EQ(resp.body, build_reply_page(expected));
  EXPECT_NE(std::find(resp.head.begin(), resp.head.end(), "Content-Length: " + std::to_string(resp.body.size())),
            resp.head.end());

  // The event is emitted on the serving thread; joining first makes sure it has been recorded
  // before it is counted.
  listener.join();
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "oauth-code");
  EXPECT_EQ(events[0].payload.dump(), R"({"code":"abc","error":"","state":"xyz"})");
  // One-shot: the port is closed afterwards.
  EXPECT_EQ(connect_loopback(listener.port), -1);
}

TEST(LoopbackListener, ServesAnOversizedRequestFromItsStart) {
  FakeApp app;
  Listener listener(app, {5s, 2s});
  // The 20000 extra bytes follow the blank line that ends the headers. The query at the start must
  // still be used: the page shows the error escaped, while the event carries it as plain "<b>".
  const std::string request = request_for("/?error=%3Cb%3E") + std::string(20000, 'x');
  const Exchange e = ask(listener.port, request);
  const Response resp = split_response(e.raw);
  ASSERT_FALSE(resp.head.empty());
  EXPECT_NE(resp.body.find("&lt;b&gt;. You can close"), std::string::npos);
  listener.join();
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload["error"], "<b>");
}

TEST(LoopbackListener, ConnectionsWithoutARequestDoNotEndTheWait) {
  struct Case {
    const char* what;
    bool close_at_once;
  };
  const Case cases[] = {{"silent connection kept open", false}, {"closed without a word", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    // The 200 ms limit drops the silent connection well within the 3 seconds the client waits, and
    // the 10 seconds overall leave time for the real request after it.
    Listener listener(app, {10s, 200ms});
    const int quiet = connect_loopback(listener.port);
    ASSERT_GE(quiet, 0);
    if (c.close_at_once) {
      ::close(quiet);
    } else {
      bool closed = false;
      read_to_end(quiet, 3s, &closed);  // until the listener drops it
      EXPECT_TRUE(closed);
      ::close(quiet);
    }
    EXPECT_TRUE(app.events().empty());

    const Exchange e = ask(listener.port, request_for("/?code=later"));
    EXPECT_NE(e.raw.find("Norva is now linked"), std::string::npos);
    listener.join();
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.events()[0].payload["code"], "later");
  }
}

TEST(LoopbackListener, GivesUpAfterTheOverallTime) {
  struct Case {
    const char* what;
    bool hold_silent_connection;
  };
  const Case cases[] = {{"nobody comes", false}, {"only a silent connection", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeApp app;
    // Taken before the listener is created, so the measured time includes its whole wait and
    // cannot come out below 300 ms if the limit is kept.
    const auto started = std::chrono::steady_clock::now();
    // Here the limit for a silent connection is far longer than the overall one. Ending within 3
    // seconds shows that the overall time also cuts off a connection that is already open.
    Listener listener(app, {300ms, 10s});
    int quiet = -1;
    if (c.hold_silent_connection) quiet = connect_loopback(listener.port);
    listener.join();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(connect_loopback(listener.port), -1);
    if (quiet >= 0) ::close(quiet);
  }
}

TEST(LoopbackListener, StartCommandAnswersThePort) {
  // The command's thread is detached and may still be closing its socket
  // when the test ends, so the handle it holds must live on.
  static auto* app = new FakeApp;
  const Reply r = oauth_loopback_start(*app);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value().is_number_unsigned());
  const auto port = r.value().get<unsigned>();
  ASSERT_GE(port, 1u);
  ASSERT_LE(port, 65535u);
  const Exchange e = ask(static_cast<std::uint16_t>(port), request_for("/?error=access_denied"));
  EXPECT_NE(e.raw.find("access_denied. You can close this tab and try again."), std::string::npos);
  // This thread is detached and cannot be joined, so the test waits up to 5 seconds for the event;
  // the reply may reach the client before the event is recorded.
  ASSERT_TRUE(app->wait_for_events(1, 5s));
  EXPECT_EQ(app->events()[0].payload.dump(), R"({"code":"","error":"access_denied","state":""})");
}

}  // namespace
}  // namespace norva::commands
