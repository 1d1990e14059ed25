// The page's outside requests: any method, headers and bytes; redirects that
// keep credentials at their origin; failures that look like fetch's own.
#include "services/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fake_http_server.hpp"
#include "service_test_util.hpp"

namespace norva {
namespace {

using shell::Json;
using testing::FakeHttpServer;

// Expects the answer of a successful fetch, whose body is binary. Built from both ends of the
// range, the string keeps zero bytes.
std::string body_text(const Json& answer) {
  const auto& b = answer.at("body").get_binary();
  return std::string(b.begin(), b.end());
}

// The value of the first answered header with that (lower-case) name.
std::string answered_header(const Json& answer, const std::string& name) {
  // Names are compared exactly, so finding "x-reply" for a header sent as "X-Reply" also shows
  // that the service answers with lower-case names.
  for (const auto& h : answer.at("headers")) {
    if (h.at(0) == name) return h.at(1);
  }
  // Differs from an empty string, so a missing header is not taken for one with an empty value.
  return "<none>";
}

// A header list as the page sends it: an array of [name, value] arrays.
Json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  Json out = Json::array();
  // The inner arrays are made explicitly. From a braced list of pairs that begin with a string,
  // the JSON library would build an object, and a name given twice, such as X-Twice, could not be
  // kept twice.
  for (const auto& [name, value] : list) out.push_back(Json::array({name, value}));
  return out;
}

// Runs the service with its default limits. A test starts a server of its own, sends one request
// or more through `fetch`, then looks at both ends: the reply the page would get and the requests
// the server recorded. The braced arguments become a JSON object.
class Http : public ::testing::Test {
 protected:
  shell::Reply fetch(Json args) { return rig.call(service, "fetch", std::move(args)); }

  testing::ServiceRig rig;
  services::HttpService service;
};

TEST_F(Http, SendsTheMethodAndHeadersInOrder) {
  FakeHttpServer server([](const auto&) {
    return FakeHttpServer::response(200, "hello", "Content-Type: text/plain\r\nX-Reply: yes\r\n");
  });
  const auto r =
      fetch({{"url", server.url("/get?q=1")},
             {"headers", pairs({{"X-Custom", "one"}, {"X-Twice", "a"}, {"X-Twice", "b"}, {"Host", "evil.example"}})}});
  ASSERT_TRUE(r.ok()) << r.error();
  const Json& answer = r.value();
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["statusText"], "X");
  EXPECT_EQ(answer["url"], server.url("/get?q=1"));
  EXPECT_EQ(answer["redirected"], false);
  EXPECT_EQ(body_text(answer), "hello");
  EXPECT_EQ(answered_header(answer, "x-reply"), "yes");
  EXPECT_EQ(answered_header(answer, "content-type"), "text/plain");

  ASSERT_EQ(server.requests().size(), 1u);
  // What the server received. The Host header asked for by the page, "evil.example", must not be
  // there: the service puts the address it really connects to in its place.
  const auto req = server.requests()[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/get?q=1");
  EXPECT_EQ(req.header("X-Custom"), "one");
  EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(server.port));
  // The raw head is searched because the two lines have the same name and it is their order that
  // matters.
  const auto first = req.head.find("X-Twice: a");
  const auto second = req.head.find("X-Twice: b");
  ASSERT_NE(first, std::string::npos) << req.head;
  ASSERT_NE(second, std::string::npos) << req.head;
  EXPECT_LT(first, second);
}

TEST_F(Http, MethodsAndSchemesAreReadWithoutRegardToCase) {
  FakeHttpServer server([](const auto&) { return FakeHttpServer::response(204, ""); });
  const std::string upper_url = "HTTP://127.0.0.1:" + std::to_string(server.port) + "/x";
  // The third field is what must arrive at the server: methods go out in capitals, however the
  // page wrote them. The last case changes the scheme's letters instead.
  const struct {
    std::string url, method, sent;
  } cases[] = {
      {server.url("/x"), "post", "POST"},
      {server.url("/x"), "Delete", "DELETE"},
      {server.url("/x"), "PATCH", "PATCH"},
      {upper_url, "GET", "GET"},
  };
  for (const auto& c : cases) {
    const auto r = fetch({{"url", c.url}, {"method", c.method}});
    ASSERT_TRUE(r.ok()) << c.url << ": " << r.error();
    EXPECT_EQ(r.value()["status"], 204);
    EXPECT_EQ(server.requests().back().method, c.sent);
  }
}

TEST_F(Http, BinaryBodiesTravelUnchangedBothWays) {
  FakeHttpServer server([](const FakeHttpServer::Request& req) {
    return FakeHttpServer::response(200, req.body, "Content-Type: application/octet-stream\r\n");
  });
  // One of each byte value, among them zero, line ends and bytes that are not valid UTF-8, so any
  // treatment as text on the way would change the result.
  shell::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const auto r = fetch({{"url", server.url("/echo")},
                        {"method", "POST"},
                        {"headers", pairs({{"Content-Type", "application/octet-stream"}})},
                        {"body", Json::binary(all)}});
  ASSERT_TRUE(r.ok()) << r.error();
  const shell::Bytes& got = r.value()["body"].get_binary();
  EXPECT_EQ(got, all);
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(req.header("Content-Length"), "256");
  EXPECT_EQ(req.body, std::string(all.begin(), all.end()));

  // The channel's other spelling of bytes, an array of numbers, works too.
  const auto numbers = fetch({{"url", server.url("/echo")}, {"method", "PUT"}, {"body", {0, 255, 7}}});
  ASSERT_TRUE(numbers.ok()) << numbers.error();
  const shell::Bytes& echoed = numbers.value()["body"].get_binary();
  // 0 and 255 are the ends of the range a number may have to stand for a byte.
  EXPECT_EQ(echoed, (shell::Bytes{0, 255, 7}));
}

TEST_F(Http, AnErrorStatusIsAnOrdinaryAnswer) {
  FakeHttpServer server(
      [](const auto& req) { return FakeHttpServer::response(req.target == "/missing" ? 404 : 503, "nothing here"); });
  for (const auto& [path, status] : {std::pair{"/missing", 404}, std::pair{"/busy", 503}}) {
    const auto r = fetch({{"url", server.url(path)}});
    // An error reply is kept for requests that got no usable answer. Any status the server sends,
    // 404 and 503 included, comes back as a success with its body.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["status"], status);
    EXPECT_EQ(body_text(r.value()), "nothing here");
  }
}

TEST_F(Http, FollowsARedirectChainToTheFinalAddress) {
  // /a leads to /b by an absolute path. From /b the relative "c?x=1#frag" resolves to /c?x=1; the
  // fragment is neither sent to the server nor part of the address reported.
  FakeHttpServer server([](const FakeHttpServer::Request& req) {
    if (req.target == "/a") return FakeHttpServer::response(301, "", "Location: /b\r\n");
    if (req.target == "/b") return FakeHttpServer::response(302, "", "Location: c?x=1#frag\r\n");
    return FakeHttpServer::response(200, "final " + req.target);
  });
  const auto r = fetch({{"url", server.url("/a")}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["status"], 200);
  EXPECT_EQ(r.value()["url"], server.url("/c?x=1"));
  EXPECT_EQ(r.value()["redirected"], true);
  EXPECT_EQ(body_text(r.value()), "final /c?x=1");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(Http, CredentialsStayWithTheirOrigin) {
  // Made before the redirecting server, whose handler uses its address by reference, so that it
  // outlives that server.
  FakeHttpServer other([](const auto&) { return FakeHttpServer::response(200, "other"); });
  const std::string elsewhere = other.url("/landing");
  FakeHttpServer server([&](const FakeHttpServer::Request& req) {
    if (req.target == "/away") return FakeHttpServer::response(302, "", "Location: " + elsewhere + "\r\n");
    if (req.target == "/near") return FakeHttpServer::response(307, "", "Location: /landing\r\n");
    return FakeHttpServer::response(200, "here");
  });
  // Three headers that carry credentials and one that does not. The last must survive both kinds
  // of redirect, which shows that headers are dropped by name and not all together.
  const Json headers = pairs({{"Authorization", "Bearer secret"},
                              {"Cookie", "sid=1"},
                              {"Proxy-Authorization", "Basic x"},
                              {"X-Keep", "kept"}});

  auto r = fetch({{"url", server.url("/near")}, {"headers", headers}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(server.requests().size(), 2u);
  // Entry 0 is the request for /near, entry 1 the one that followed the redirect.
  const auto same = server.requests()[1];
  EXPECT_EQ(same.target, "/landing");
  EXPECT_EQ(same.header("Authorization"), "Bearer secret");
  EXPECT_EQ(same.header("Cookie"), "sid=1");
  EXPECT_EQ(same.header("X-Keep"), "kept");

  // Another port on the same host is another origin.
  r = fetch({{"url", server.url("/away")}, {"headers", headers}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["url"], elsewhere);
  EXPECT_EQ(body_text(r.value()), "other");
  ASSERT_EQ(other.requests().size(), 1u);
  const auto cross = other.requests()[0];
  // An absent header reads as an empty string here.
  EXPECT_EQ(cross.header("Authorization"), "");
  EXPECT_EQ(cross.header("Cookie"), "");
  EXPECT_EQ(cross.header("Proxy-Authorization"), "");
  EXPECT_EQ(cross.header("X-Keep"), "kept");
  // The last request this server saw is the one for /away. It still had the credentials, so they
  // were removed for the step to the other origin and not from the start.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer secret");
}

TEST_F(Http, RedirectStatusesDecideMethodAndBody) {
  // Set by the test between requests and read in the server's handler, which may run on another
  // thread.
  std::atomic<int> status{0};
  FakeHttpServer server([&](const FakeHttpServer::Request& req) {
    if (req.target == "/start") {
      return FakeHttpServer::response(status.load(), "", "Location: /next\r\n");
    }
    // The final answer spells out what arrived, so "GET:" means a GET without a body and
    // "PUT:payload" a PUT with its body intact.
    return FakeHttpServer::response(200, req.method + ":" + req.body);
  });
  // 301 and 302 turn a POST into a GET, but 302 leaves a PUT alone. 303 turns both into a GET. 307
  // and 308 keep the method and the body.
  const struct {
    int status;
    const char* method;
    const char* then;  // what the second request was
  } cases[] = {
      {301, "POST", "GET:"},       {302, "POST", "GET:"},         {303, "POST", "GET:"},       {303, "PUT", "GET:"},
      {302, "PUT", "PUT:payload"}, {307, "POST", "POST:payload"}, {308, "PUT", "PUT:payload"},
  };
  for (const auto& c : cases) {
    status = c.status;
    const auto r = fetch({{"url", server.url("/start")},
                          {"method", c.method},
                          {"headers", pairs({{"Content-Type", "text/plain"}})},
                          {"body", Json::binary({'p', 'a', 'y', 'l', 'o', 'a', 'd'})}});
    ASSERT_TRUE(r.ok()) << c.status << " " << c.method << ": " << r.error();
    EXPECT_EQ(body_text(r.value()), c.then) << c.status << " " << c.method;
    const auto followed = server.requests().back();
    // An expected text that ends at the colon has no body. Content-Type describes the body, so it
    // has to go when the body goes and stay when it stays.
    const bool dropped_body = std::string(c.then).back() == ':';
    EXPECT_EQ(followed.header("Content-Type").empty(), dropped_body) << c.status << " " << c.method;
  }
}

TEST_F(Http, RefusesRedirectsOutOfTheWebAndEndlessOnes) {
  FakeHttpServer server([](const FakeHttpServer::Request& req) {
    // The scheme is checked again at each redirect, not just on the address the page gave;
    // otherwise a web server could lead the request to a local file.
    if (req.target == "/to-file") return FakeHttpServer::response(302, "", "Location: file:///etc/passwd\r\n");
    return FakeHttpServer::response(302, "", "Location: /loop\r\n");
  });
  auto r = fetch({{"url", server.url("/to-file")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "URL scheme is not allowed");

  // The server still remembers the request for /to-file, so the loop is counted by difference: 1 +
  // 20 = 21 requests, and the redirect in the last answer is not followed.
  const std::size_t before = server.requests().size();
  r = fetch({{"url", server.url("/loop")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Too many redirects");
  EXPECT_EQ(server.requests().size() - before, 21u);  // the request and 20 redirects
}

TEST_F(Http, AServerThatCannotBeReachedFailsToFetch) {
  // A bound socket that does not listen: connecting is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so bind picks a free one and getsockname below tells which. The socket
  // stays open until the end, which keeps the port from being given to another program meanwhile.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

  // The second name ends in .invalid, a domain reserved so that it does not resolve. A refused
  // connection and an unknown host must look alike to the page.
  for (const std::string& target : {url, std::string("http://no-such-host.invalid/")}) {
    const auto r = fetch({{"url", target}});
    ASSERT_FALSE(r.ok()) << target;
    EXPECT_EQ(r.error(), "Failed to fetch") << target;
  }
  ::close(fd);
}

TEST_F(Http, ABodyCutShortFailsToFetch) {
  FakeHttpServer server([](const FakeHttpServer::Request& req) {
    if (req.method == "HEAD") return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    // Ten bytes are promised and five sent before the connection closes. The five must not be
    // passed on as if they were the whole body.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n12345");
  });
  auto r = fetch({{"url", server.url("/book.epub")}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to fetch");
  // A HEAD answer declares the length of a body it never sends.
  r = fetch({{"url", server.url("/book.epub")}, {"method", "HEAD"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["status"], 200);
  EXPECT_TRUE(r.value()["body"].get_binary().empty());
}

TEST_F(Http, OnlyWebAddressesAreFetched) {
  for (const char* url :
       {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "data:,x", "/relative", "httpx://x", ""}) {
    const auto r = fetch({{"url", url}});
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error(), "URL scheme is not allowed") << url;
  }
}

TEST_F(Http, BadArgumentsAreRefusedBeforeAnyRequest) {
  // Would answer anything with 200; it is here so that the last check can show that no request
  // reached it.
  FakeHttpServer server([](const auto&) { return FakeHttpServer::response(200, ""); });
  const std::string url = server.url("/");
  const struct {
    Json args;
    std::string error;  // "argument error" stands for any of the shell's own
  } cases[] = {
      {Json::object(), "argument error"},
      {{{"url", 5}}, "argument error"},
      {{{"url", url}, {"method", 1}}, "argument error"},
      {{{"url", url}, {"headers", Json::array({Json::array({"only-a-name"})})}}, "argument error"},
      {{{"url", url}, {"headers", {{"X-Object", "not pairs"}}}}, "argument error"},
      {{{"url", url}, {"body", "text"}}, "argument error"},
      {{{"url", url}, {"headers", pairs({{"X-Bad", "a\r\nInjected: 1"}})}}, "Invalid header value"},
      {{{"url", url}, {"headers", pairs({{"Bad Name", "v"}})}}, "Invalid header name"},
      {{{"url", url}, {"method", "GE T"}}, "Invalid method"},
      {{{"url", "http://"}}, "Invalid URL"},
  };
  for (const auto& c : cases) {
    const auto r = fetch(c.args);
    ASSERT_FALSE(r.ok()) << c.args.dump();
    // Searching backwards from position 0 can match only at the very start, so the shell's own
    // errors may go on with details after the expected words.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.args.dump() << ": " << r.error();
  }
  EXPECT_TRUE(server.requests().empty());
}

class HttpLimit : public ::testing::Test {
 protected:
  testing::ServiceRig rig;
  // Ten bytes for pictures and for other answers alike; deadlines and thread counts keep their
  // defaults.
  services::HttpService service{services::HttpLimits{{10}, {10}}};
};

TEST_F(HttpLimit, RefusesBodiesOverTheLimit) {
  FakeHttpServer server([](const FakeHttpServer::Request& req) {
    if (req.target == "/declared") {
      // Claims far more than it sends: refused on the header alone.
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n12345");
    }
    if (req.target == "/streamed") {
      // Without a Content-Length the body lasts until the connection closes, so the limit has to
      // be applied while reading. Eleven bytes are one too many; the ten sent by the last branch
      // are just allowed.
      return std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + std::string(11, 'x');
    }
    if (req.target == "/exact") return FakeHttpServer::response(200, std::string(10, 'y'));
    return std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + std::string(10, 'z');
  });
  const struct {
    const char* path;
    bool ok;
  } cases[] = {{"/declared", false}, {"/streamed", false}, {"/exact", true}, {"/exact-streamed", true}};
  for (const auto& c : cases) {
    const auto r = rig.call(service, "fetch", Json{{"url", server.url(c.path)}});
    EXPECT_EQ(r.ok(), c.ok) << c.path << ": " << r.error();
    if (c.ok) {
      EXPECT_EQ(r.value()["body"].get_binary().size(), 10u);
    } else {
      EXPECT_EQ(r.error(), "response body too large") << c.path;
    }
  }
  // A HEAD answer only names the size of what a GET would bring.
  const auto head = rig.call(service, "fetch", Json{{"url", server.url("/declared")}, {"method", "HEAD"}});
  // The million bytes declared are not held against the limit here, since no body is to be read.
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value()["status"], 200);
}

// Budgets small enough for a test; the server trickles far slower.
services::HttpLimits quick_limits(unsigned threads = 2) {
  // Ordinary requests may bring 1000 bytes and pictures 10, both within 300 ms. The two kinds have
  // separate threads, `threads` for each.
  services::HttpLimits limits;
  limits.request = {1000, std::chrono::milliseconds(300)};
  limits.picture = {10, std::chrono::milliseconds(300)};
  limits.request_threads = threads;
  limits.picture_threads = threads;
  return limits;
}

TEST(HttpBudget, ARequestThatTricklesEndsAtItsDeadline) {
  testing::TricklingHttpServer slow(std::chrono::milliseconds(100));
  testing::ServiceRig rig;
  services::HttpService service(quick_limits());
  // One path for each budget: the first counts as a picture, the second as an ordinary request.
  // Both have 300 ms for the whole exchange.
  for (const char* path : {"/cover.medium.jpg", "/search?q=x"}) {
    const auto r = rig.call(service, "fetch", Json{{"url", slow.url(path)}});
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "The request timed out") << path;
  }
}

// Waits (a while at most) until the server has taken `count` requests.
bool wait_accepted(const testing::TricklingHttpServer& server, int count) {
  // At most 1000 rounds of 10 ms, so about ten seconds before the caller is told false.
  for (int i = 0; i < 1000 && server.accepted() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.accepted() >= count;
}

TEST(HttpBudget, PicturesAreHeldToTheirOwnSizeAndThreads) {
  // Every path is answered with the same 20 bytes and the type image/png. As /page gets through,
  // the type of the answer cannot be what makes a request a picture; the address and the method
  // decide.
  FakeHttpServer fast(
      [](const auto&) { return FakeHttpServer::response(200, std::string(20, 'p'), "Content-Type: image/png\r\n"); });
  testing::ServiceRig rig;
  auto limits = quick_limits();
  // Long enough that the slow covers further down do not time out and free their threads while the
  // count is taken.
  limits.picture.deadline = std::chrono::seconds(30);
  services::HttpService service(limits);
  // Twenty bytes are too many for a picture, not for another answer.
  const struct {
    const char* path;
    const char* method;
    bool picture;
  } cases[] = {
      {"/cover.medium.jpg", "GET", true},
      {"/a.PNG", "get", true},
      {"/a.webp?size=large", "GET", true},
      {"/a.jpeg#top", "GET", true},
      {"/a.gif", "GET", true},
      {"/a.jpg/", "GET", false},
      {"/a.jpg.html", "GET", false},
      {"/page", "GET", false},
      {"/upload.png", "POST", false},
      {"/jpg", "GET", false},
  };
  for (const auto& c : cases) {
    const auto r = rig.call(service, "fetch", Json{{"url", fast.url(c.path)}, {"method", c.method}});
    // As a picture, 20 bytes are over the limit of 10 and fail; as anything else they are well
    // under 1000 and pass.
    EXPECT_EQ(r.ok(), !c.picture) << c.method << " " << c.path << ": " << r.error();
    if (c.picture) {
      EXPECT_EQ(r.error(), "response body too large") << c.path;
    }
  }

  // Slow pictures fill the picture threads (the rest wait behind them);
  // every other request still goes at once.
  testing::TricklingHttpServer slow(std::chrono::milliseconds(100));
  testing::ServiceCaller caller(service, nullptr);
  std::vector<std::shared_ptr<testing::RecordingReply>> covers;
  covers.reserve(5);
  // With two picture threads, two of the five are sent and three wait. `send` does not wait for an
  // answer, so all five are handed over at once.
  for (int i = 0; i < 5; ++i) {
    covers.push_back(caller.send("fetch", Json{{"url", slow.url("/c" + std::to_string(i) + ".jpg")}}));
  }
  // Both picture threads must be busy before the search is sent, or its success would prove
  // nothing.
  ASSERT_TRUE(wait_accepted(slow, 2));
  const auto search = caller.send("fetch", Json{{"url", fast.url("/search")}})->wait();
  ASSERT_TRUE(search.ok()) << search.error();
  // Counted after the search has finished: the waiting covers had that long to start, and none
  // did.
  EXPECT_EQ(slow.accepted(), 2) << "at most two pictures at once";
  service.shutdown();
  // The three that were still waiting are answered too, not just the two on their way.
  for (auto& cover : covers) EXPECT_EQ(cover->wait(std::chrono::seconds(10)).error(), "Failed to fetch");
}

TEST(HttpBudget, ShutdownBreaksOffEveryRequestInFlight) {
  testing::TricklingHttpServer slow(std::chrono::milliseconds(100));
  // Three threads for each kind, so the two ordinary requests and the two pictures below can all
  // be in flight together.
  auto limits = quick_limits(3);
  // With an hour to run, no deadline can end these requests within the test; only the shutdown
  // can.
  limits.request.deadline = limits.picture.deadline = std::chrono::hours(1);
  services::HttpService service(limits);
  testing::ServiceCaller caller(service, nullptr);
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  for (const char* path : {"/a", "/b", "/c.jpg", "/d.gif"}) {
    replies.push_back(caller.send("fetch", Json{{"url", slow.url(path)}}));
  }
  // The shutdown comes after the server has all four, so that it breaks off running requests and
  // not ones still in the queue.
  ASSERT_TRUE(wait_accepted(slow, 4));
  service.shutdown();
  for (auto& reply : replies) {
    const auto r = reply->wait(std::chrono::seconds(10));
    EXPECT_EQ(r.error(), "Failed to fetch");
  }
}

}  // namespace
}  // namespace norva
