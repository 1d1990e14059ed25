// The platform-neutral half of the backend: who may call, where calls go,
// which addresses load, and what the app's own scheme answers.
#include "shell/routing.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "asset_test_util.hpp"

namespace norva {
namespace {

using shell::Json;
using shell::Reply;

// Keeps the answer in place, without a lock or a wait, so it fits calls that are answered on the
// calling thread before they return. An empty `reply` means that nobody has answered yet, which
// the tests below check directly. A second send would replace the first answer.
class KeptReply : public shell::ReplyHandle {
 public:
  void send(Reply r) override { reply = std::move(r); }
  std::optional<Reply> reply;
};

// Answers every call with its operation and arguments, or throws an argument
// error for "bad".
class EchoService : public shell::Service {
 public:
  std::string name() const override { return "fs"; }
  // Throws instead of answering for one input, `exists` on "/bad", so that a test can see what the
  // router makes of an argument error. Any other call is echoed, even for operations the app does
  // not permit, so a failure seen for those must come from the router and not from here.
  void call(const std::string& op, Json args, std::shared_ptr<shell::ReplyHandle> reply,
            shell::ServiceContext&) override {
    if (op == "exists" && args.value("path", "") == "/bad") throw shell::ArgumentError("invalid args `path`");
    reply->send(Reply::success(Json{{"op", op}, {"args", args}}));
  }
};

manifest::Manifest test_manifest(shell::AssetTable* table) { return manifest::build_manifest(table); }

TEST(Routing, OnlyTheAppPageMayCall) {
  EXPECT_TRUE(shell::check_caller("norva://app/index.html"));
  // The second entry has the right scheme and host but no path, and is still refused: the host
  // alone is not enough.
  for (const char* page : {"", "norva://app", "norva://other/index.html", "https://example.org/", "file:///x"}) {
    auto caller = shell::check_caller(page);
    ASSERT_FALSE(caller) << page;
    EXPECT_EQ(caller.error(), "calls are accepted only from the application's own page");
  }
}

TEST(Routing, NavigationStaysOnTheAppAndItsInMemoryDocuments) {
  // Several entries differ from an allowed one in a single part. "about:srcdoc2" fails if the
  // check compares only a prefix, and the blob addresses show that the origin inside the blob
  // counts, not the blob scheme itself.
  const std::pair<const char*, bool> cases[] = {
      {"norva://app/index.html", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"blob:norva://app/1-2", true},
      {"file:///home/u/a.epub", false},
      {"https://example.org/", false},
      {"norva://elsewhere/", false},
      {"", false},
      // What a book's link or refresh could point a section frame at.
      {"data:text/html,<script>x</script>", false},
      {"blob:https://example.org/1-2", false},
      {"blob:norva://elsewhere/1-2", false},
      {"about:srcdoc2", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(shell::may_navigate(uri), allowed) << uri;
}

TEST(Routing, ServiceCallsPassThePermissionSetFirst) {
  std::string storage;
  shell::EmbeddedAsset items[] = {testing::pack("/index.html", "x", storage)};
  shell::AssetTable table{items, 1};
  const auto manifest = test_manifest(&table);
  const std::vector<std::shared_ptr<shell::Plugin>> plugins = {std::make_shared<EchoService>()};

  // Runs one call through the router with a fresh reply and returns a copy of the answer, so the
  // cases below share no state. The empty context is enough because EchoService never reads it.
  auto call = [&](const std::string& service, const std::string& op, Json args) {
    auto reply = std::make_shared<KeptReply>();
    shell::route_service_call(manifest, plugins, service, op, std::move(args), reply, {});
    EXPECT_TRUE(reply->reply.has_value());
    return *reply->reply;
  };
  Reply allowed = call("fs", "exists", {{"path", "/"}});
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  EXPECT_EQ(allowed.value()["op"], "exists");

  // EchoService would answer `stat` with success, so this failure shows that the permission check
  // stopped the call before it reached the service. The error has to name the refused operation as
  // "fs.stat".
  Reply refused = call("fs", "stat", Json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("fs.stat"), std::string::npos) << refused.error();

  // This operation is permitted, so the call reaches the service, which throws. The router turns
  // the exception into a failure and puts "fs.exists: " in front of its text.
  Reply bad = call("fs", "exists", {{"path", "/bad"}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "fs.exists: invalid args `path`");
}

TEST(Routing, CommandsNotTakenAreAnsweredAsNotFound) {
  auto reply = std::make_shared<KeptReply>();
  shell::Invocation call{nullptr, reply, nullptr, nullptr, nullptr};
  // The handler returns whether it took the command. It returns false for "other", so the router
  // itself has to answer; for "mine" it returns true and the router must stay silent.
  shell::route_command([](const std::string& name, shell::Invocation&) { return name == "mine"; }, "other", call);
  ASSERT_TRUE(reply->reply.has_value());
  EXPECT_EQ(reply->reply->error(), shell::not_found_error("other"));

  // Without this reset the not-found answer from the first call would still be there, and the
  // check for silence below would fail.
  reply->reply.reset();
  shell::route_command([](const std::string& name, shell::Invocation&) { return name == "mine"; }, "mine", call);
  EXPECT_FALSE(reply->reply.has_value()) << "a taken command answers by itself";
}

// std::get throws when the body holds bytes instead of text, so a response of the wrong kind fails
// the test rather than being compared as an empty string.
std::string text_of(const shell::SchemeResponse& r) { return std::get<std::string>(r.body); }

TEST(Routing, SchemeServesAssetsOfTheAppHostOnly) {
  std::string s1, s2;
  shell::EmbeddedAsset items[] = {testing::pack("/index.html", "<!doctype html>", s1),
                                  testing::pack("/app.js", "let a=1;", s2)};
  // The recorded size no longer matches the eight characters that were packed. The request for
  // this asset must answer 500, while the page beside it in the same table is still served.
  items[1].raw_size += 1;  // damaged
  shell::AssetTable table{items, 2};
  shell::ByteParcels parcels(1024, std::chrono::seconds(60));

  // The bare path "/" is answered with /index.html.
  auto page = shell::route_scheme_request(&table, parcels, {"app", "/", "GET", nullptr});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_EQ(text_of(page), "<!doctype html>");
  // The headers are compared as a list of pairs, so an additional header or a different order
  // fails the test as well.
  const std::vector<std::pair<std::string, std::string>> headers = {{"Cache-Control", "no-cache"},
                                                                    {"X-Content-Type-Options", "nosniff"}};
  EXPECT_EQ(page.headers, headers);

  auto damaged = shell::route_scheme_request(&table, parcels, {"app", "/app.js", "GET", nullptr});
  EXPECT_EQ(damaged.status, 500);
  EXPECT_EQ(text_of(damaged), "damaged asset");

  // The first request has the right host and an unknown path, the second a path that exists in the
  // table but another host. The second would answer 200 if the host were ignored.
  for (const shell::SchemeRequest& missing : {shell::SchemeRequest{"app", "/nope.js", "GET", nullptr},
                                              shell::SchemeRequest{"other", "/index.html", "GET", nullptr}}) {
    auto r = shell::route_scheme_request(&table, parcels, missing);
    EXPECT_EQ(r.status, 404) << missing.host << missing.path;
    EXPECT_EQ(r.type, "text/plain; charset=utf-8");
  }
}

TEST(Routing, ParcelsGoUpByPostAndComeBackOnceByGet) {
  // Room for 8 bytes: the 3-byte upload fits, and the 9-byte one further down must be refused with
  // 413. The asset table is null throughout, since none of these parcel requests needs it.
  shell::ByteParcels parcels(8, std::chrono::seconds(60));
  auto up = shell::route_scheme_request(nullptr, parcels, {"app", "/__ipc/upload", "POST", [] {
                                                             return shell::Bytes{1, 2, 3};
                                                           }});
  ASSERT_EQ(up.status, 200);
  const std::string token = text_of(up);
  ASSERT_TRUE(shell::looks_like_parcel_token(token)) << token;

  auto down = shell::route_scheme_request(nullptr, parcels, {"app", "/__ipc/download/" + token, "GET", nullptr});
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.type, "application/octet-stream");
  EXPECT_EQ(std::get<shell::Bytes>(down.body), (shell::Bytes{1, 2, 3}));
  EXPECT_EQ(shell::route_scheme_request(nullptr, parcels, {"app", "/__ipc/download/" + token, "GET", nullptr}).status,
            404)
      << "a parcel is handed out once";

  auto too_large =
      shell::route_scheme_request(nullptr, parcels, {"app", "/__ipc/upload", "POST", [] { return shell::Bytes(9); }});
  EXPECT_EQ(too_large.status, 413);
  bool read = false;
  // The body is passed as a function that is called when the bytes are wanted. The flag records
  // such a call, so the test can tell a request refused up front from one refused after reading.
  auto wrong_method = shell::route_scheme_request(nullptr, parcels, {"app", "/__ipc/upload", "GET", [&read] {
                                                                       read = true;
                                                                       return shell::Bytes{};
                                                                     }});
  EXPECT_EQ(wrong_method.status, 404);
  EXPECT_FALSE(read) << "only an upload reads the body";
  EXPECT_EQ(shell::route_scheme_request(nullptr, parcels, {"app", "/__ipc/download/../x", "GET", nullptr}).status, 404);
}

TEST(Routing, ParcelsGoUpInNumberedPiecesAfterTheirRoomIsKept) {
  // Five bytes more than one full piece gives exactly two pieces: number 0 with kParcelPartBytes
  // bytes and number 1 with 5. The store's limit is the same size, so this parcel fills it
  // completely.
  const std::size_t size = shell::kParcelPartBytes + 5;
  shell::ByteParcels parcels(size, std::chrono::seconds(60));
  auto post = [&](const std::string& path, const shell::Bytes& body) {
    return shell::route_scheme_request(nullptr, parcels, {"app", path, "POST", [body] { return body; }});
  };
  // No size, a negative one, a leading zero, a trailing letter and sixteen digits do not count as
  // a size, and the path is answered as not found. A well-formed size one byte over the limit gets
  // 413 instead.
  for (const char* bad : {"begin/", "begin/-1", "begin/01", "begin/1x", "begin/1234567890123456"}) {
    EXPECT_EQ(post(std::string("/__ipc/upload/") + bad, {}).status, 404) << bad;
  }
  EXPECT_EQ(post("/__ipc/upload/begin/" + std::to_string(size + 1), {}).status, 413);
  auto begun = post("/__ipc/upload/begin/" + std::to_string(size), {});
  ASSERT_EQ(begun.status, 200);
  const std::string token = text_of(begun);
  ASSERT_TRUE(shell::looks_like_parcel_token(token)) << token;
  const std::string base = "/__ipc/upload/" + token + "/";

  shell::Bytes first(shell::kParcelPartBytes, 1);
  // A piece of the wrong length is refused without using up its number: the same piece with the
  // right five bytes is accepted two checks later.
  EXPECT_EQ(post(base + "1", {1, 2, 3}).status, 400) << "the last piece is 5 bytes long";
  EXPECT_EQ(post(base + "01", {1, 2, 3, 4, 5}).status, 404);
  // The last piece goes up before the first, so the order of arrival is free.
  EXPECT_EQ(post(base + "1", {1, 2, 3, 4, 5}).status, 200);
  EXPECT_EQ(shell::route_scheme_request(nullptr, parcels, {"app", "/__ipc/download/" + token, "GET", nullptr}).status,
            404)
      << "a parcel still coming up is not handed out";
  EXPECT_EQ(post(base + "0", first).status, 200);
  EXPECT_EQ(post(base + "0", first).status, 400) << "each piece goes up once";
  EXPECT_EQ(shell::route_scheme_request(nullptr, parcels, {"app", base + "0", "GET", nullptr}).status, 404)
      << "pieces go up by POST only";
  // The pieces are joined by number, not by arrival. The last byte is 5, from piece 1; joined in
  // the order they came, the parcel would end with a 1 from piece 0.
  auto bytes = parcels.take(token);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), size);
  EXPECT_EQ((*bytes)[0], 1);
  EXPECT_EQ(bytes->back(), 5);
}

TEST(Routing, ParcelsComeDownInNumberedPieces) {
  const std::size_t size = shell::kParcelPartBytes + 5;
  shell::ByteParcels parcels(size, std::chrono::seconds(60));
  shell::Bytes book(size);
  book.back() = 7;
  auto token = parcels.put(book);
  ASSERT_TRUE(token.has_value());
  const std::string base = "/__ipc/download/" + *token + "/";
  // Pieces 0 and 1 exist, so "2" is just past the end; the others are not plain numbers or name no
  // piece. None of these requests may use up a piece, as both are still fetched below.
  for (const char* bad : {"01", "-1", "+1", "1x", "", "2", "1234567"}) {
    EXPECT_EQ(shell::route_scheme_request(nullptr, parcels, {"app", base + bad, "GET", nullptr}).status, 404) << bad;
  }
  auto last = shell::route_scheme_request(nullptr, parcels, {"app", base + "1", "GET", nullptr});
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(std::get<shell::Bytes>(last.body), (shell::Bytes{0, 0, 0, 0, 7}));
  auto first = shell::route_scheme_request(nullptr, parcels, {"app", base + "0", "GET", nullptr});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(std::get<shell::Bytes>(first.body).size(), shell::kParcelPartBytes);
  EXPECT_EQ(shell::route_scheme_request(nullptr, parcels, {"app", base + "0", "GET", nullptr}).status, 404);
  // Once both pieces have been fetched, the parcel no longer counts against the store's limit.
  EXPECT_EQ(parcels.waiting_bytes(), 0u);
}

}  // namespace
}  // namespace norva
