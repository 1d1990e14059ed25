/*
 * Checks the OAuth token request against a fake HTTP server on this machine. A handler given to
 * the server decides each answer, the request function posts a form to it, and the tests compare
 * the Reply with the requests the server recorded. They cover how a status and body become a value
 * or an error, how the form and the body text are encoded, and which addresses and redirects are
 * accepted. Recorded requests matter as much as replies, because they show whether a form was sent
 * on.
 */
#include "commands/oauth_token.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "commands/commands.hpp"
#include "fake_http_server.hpp"
#include "util/text.hpp"

namespace norva::commands {
namespace {

using norva::testing::FakeHttpServer;
using Form = std::map<std::string, std::string>;

// Turns a posted body back into a map, so the test does not depend on field order or on how a
// space was escaped. For "a=1&b" it gives a as "1" and b as an empty text; a repeated name keeps
// its last value.
Form parse_form(const std::string& body) {
  Form form;
  std::size_t start = 0;
  // The last piece sets end to the body's size and start to one past it, which ends the loop. An
  // empty body takes one pass with an empty piece and adds nothing.
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string piece = body.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (!piece.empty()) {
      form[norva::percent_unescape(piece.substr(0, eq), true)] =
          eq == std::string::npos ? "" : norva::percent_unescape(piece.substr(eq + 1), true);
    }
    start = end + 1;
  }
  return form;
}

TEST(TokenRequest, SuccessfulStatusAnswersTheBody) {
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string text;
  };
  // Any status from 200 to 299 counts as success and answers the body alone, even an empty one.
  // Other statuses answer the number, a space and the body, so an empty 401 gives "401 " with the
  // space kept.
  const Case cases[] = {
      {200, R"({"access_token":"t1","expires_in":3599})", true, R"({"access_token":"t1","expires_in":3599})"},
      {204, "", true, ""},
      {299, "edge", true, "edge"},
      {400, R"({"error":"invalid_grant"})", false, R"(400 {"error":"invalid_grant"})"},
      {401, "", false, "401 "},
      {500, "oops", false, "500 oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeHttpServer server([&](const FakeHttpServer::Request&) {
      return FakeHttpServer::response(c.status, c.body, "Content-Type: application/json\r\n");
    });
    const Reply r = oauth_token_request(server.url(), {{"grant_type", "refresh_token"}});
    EXPECT_EQ(r.ok(), c.ok) << r.error();
    if (c.ok) {
      EXPECT_EQ(r.value(), c.text);
    } else {
      EXPECT_EQ(r.error(), c.text);
    }
  }
}

TEST(TokenRequest, PostsTheFormUrlEncoded) {
  FakeHttpServer server([](const FakeHttpServer::Request&) { return FakeHttpServer::response(200, "{}"); });
  // The code contains the form's own separators, a plus sign and a space, so a missing escape
  // would change the fields when the body is parsed back.
  const Form form = {
      {"grant_type", "authorization_code"},
      {"code", "4/0Ab c&d=e+f"},
      {"redirect_uri", "http://127.0.0.1:49152/"},
      {"code_verifier", "\u00e9\u00fc~-._"},
      {"empty", ""},
  };
  ASSERT_TRUE(oauth_token_request(server.url(), form).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // C3 is the first byte of both accented letters in UTF-8; finding it, a space, a slash or a
  // colon would mean a value went out unescaped.
  EXPECT_EQ(requests[0].body.find_first_of(" /:\xc3"), std::string::npos) << requests[0].body;
  EXPECT_EQ(parse_form(requests[0].body), form);
}

TEST(TokenRequest, BodyIsReadInItsCharset) {
  struct Case {
    std::string content_type, body, text;
  };
  // The same letter arrives as E9 in one charset and as C3 A9 in another and must come out alike.
  // A missing or unknown charset is read as UTF-8, with bad bytes replaced by U+FFFD.
  const Case cases[] = {
      {"text/plain; charset=iso-8859-1", "caf\xe9", "caf\u00e9"},
      {"application/json; charset=\"ISO-8859-1\"", "\xfc", "\u00fc"},
      {"text/plain; charset=windows-1252", "\x80", "\u20ac"},
      {"text/plain; charset=UTF-8", "caf\xc3\xa9", "caf\u00e9"},
      {"text/plain", "bad \xff", "bad \uFFFD"},
      {"text/plain; charset=no-such-charset", "caf\xc3\xa9", "caf\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    FakeHttpServer server([&](const FakeHttpServer::Request&) {
      return FakeHttpServer::response(200, c.body, "Content-Type: " + c.content_type + "\r\n");
    });
    const Reply r = oauth_token_request(server.url(), {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.text);
  }
}

// In little-endian order the bytes 61 FF form the unit FF61. The literal is split because a "b"
// right after \xff would be read as another hex digit.
TEST(TokenRequest, InvalidBytesInAForeignCharsetAreReplaced) {
  // "a\xff" is one UTF-16 unit; the lone "b" after it is cut off.
  EXPECT_EQ(decode_body_text("a\xff"
                             "b",
                             "utf-16le"),
            "\uFF61\uFFFD");
  // In Shift_JIS 82 opens a two-byte character, so at the end of the text it has no partner and is
  // replaced.
  EXPECT_EQ(decode_body_text("ok\x82", "shift_jis"), "ok\uFFFD");
}

TEST(TokenRequest, OnlyHttpsOrThisComputer) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://oauth2.example.com/token", true},
      {"HTTPS://login.example.com/common/oauth2/v2.0/token", true},
      {"http://127.0.0.1:8080/token", true},
      {"http://127.8.9.10/token", true},
      {"http://[::1]:9/token", true},
      {"http://localhost/token", true},
      {"http://LocalHost:1/token", true},
      {"http://example.com/token", false},
      {"http://10.0.0.1/token", false},
      {"http://128.0.0.1/token", false},
      {"http://127.0.0.1.example.com/token", false},
      {"http://localhost.example.com/token", false},
      {"http://[::2]/token", false},
      {"ftp://127.0.0.1/token", false},
      {"file:///etc/passwd", false},
      {"not an address", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string refusal = token_url_refusal(c.url);
    EXPECT_EQ(refusal.empty(), c.allowed) << refusal;
    if (!c.allowed) {
      // Refused before any connection is tried: the answer is the refusal.
      const auto started = std::chrono::steady_clock::now();
      const Reply r = oauth_token_request(c.url, {{"client_secret", "s"}});
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.error(), refusal);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
  }
}

TEST(TokenRequest, RedirectToAnotherHostIsRefused) {
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // The handler needs a port that is known only once the server has been built, so it reads this
    // variable, which is filled in before the request is sent.
    std::atomic<std::uint16_t> port{0};
    FakeHttpServer server([&](const FakeHttpServer::Request&) {
      // Same machine, same port, but another host name: not followed.
      return FakeHttpServer::response(status, "",
                                      "Location: http://localhost:" + std::to_string(port.load()) + "/steal\r\n");
    });
    port = server.port;
    const Reply r = oauth_token_request(server.url(), {{"client_secret", "s"}});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("another host"), std::string::npos) << r.error();
    // A single recorded request shows that the form with the secret was not sent on to the
    // redirect's address.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(TokenRequest, RedirectOnTheSameHostIsFollowed) {
  struct Case {
    int status;
    std::string second_method;
    bool form_again;
  };
  // 307 and 308 repeat the POST with its form, while 302 and 303 go on as a GET with an empty
  // body.
  const Case cases[] = {
      {307, "POST", true},
      {308, "POST", true},
      {303, "GET", false},
      {302, "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    FakeHttpServer server([&](const FakeHttpServer::Request& req) {
      // Only the first path redirects, to a Location without a host, which has to be resolved
      // against the address just asked.
      if (req.target == "/token") {
        return FakeHttpServer::response(c.status, "", "Location: /v2/token\r\n");
      }
      return FakeHttpServer::response(200, "moved-ok");
    });
    const Reply r = oauth_token_request(server.url(), {{"code", "abc"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "moved-ok");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/v2/token");
    EXPECT_EQ(requests[1].method, c.second_method);
    EXPECT_EQ(requests[1].body, c.form_again ? "code=abc" : "");
  }
}

TEST(TokenRequest, RedirectLoopEnds) {
  FakeHttpServer server(
      [](const FakeHttpServer::Request&) { return FakeHttpServer::response(307, "", "Location: /token\r\n"); });
  const Reply r = oauth_token_request(server.url(), {});
  EXPECT_FALSE(r.ok());
  // The first request is not a redirect, so the server sees one more request than the number of
  // redirects allowed.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kMaxTokenRedirects + 1));
}

TEST(TokenRequest, TransportFailureIsTheClientText) {
  std::uint16_t closed_port = 0;
  {
    // Lives only in this block, to obtain a port that nothing should be listening on once the
    // server is gone.
    FakeHttpServer gone([](const FakeHttpServer::Request&) { return std::string(); });
    closed_port = gone.port;
  }
  const Reply r = oauth_token_request("http://127.0.0.1:" + std::to_string(closed_port) + "/token", {{"a", "b"}});
  EXPECT_FALSE(r.ok());
  // The wording belongs to the HTTP client, so the test asks only that there is some.
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace norva::commands
