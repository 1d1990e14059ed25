// The command channel's rules: names, argument checks, inline and worker
// replies, byte parcels, embedded assets and the manifest.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "fake_app.hpp"
#include "lib/dispatch.hpp"
#include "lib/migrations.hpp"
#include "lib/pending_open.hpp"
#include "manifest/manifest.hpp"
#include "shell/assets.hpp"
#include "shell/byte_parcels.hpp"
#include "shell/channel.hpp"
#include "shell/managed_state.hpp"
#include "shell/worker_pool.hpp"

namespace norva {
namespace {

using shell::Json;
using shell::Reply;

class RecordingReply : public shell::ReplyHandle {
 public:
  void send(Reply r) override {
    std::lock_guard<std::mutex> g(m_);
    reply_ = std::move(r);
    thread_ = std::this_thread::get_id();
    cv_.notify_all();
  }
  std::optional<Reply> wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return reply_.has_value(); });
    return reply_;
  }
  bool sent() {
    std::lock_guard<std::mutex> g(m_);
    return reply_.has_value();
  }
  std::thread::id thread() {
    std::lock_guard<std::mutex> g(m_);
    return thread_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Reply> reply_;
  std::thread::id thread_;
};

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    app.data_dir = dir.path();
    state.manage(std::make_shared<PendingOpen>());
  }

  // Calls `name` and answers whether it was taken and its reply.
  std::pair<bool, std::shared_ptr<RecordingReply>> call(const std::string& name, Json args) {
    auto reply = std::make_shared<RecordingReply>();
    shell::Invocation inv{std::move(args), reply, &app, &state, &workers};
    bool taken = dispatch_command(name, inv);
    return {taken, reply};
  }

  testing::TempDir dir;
  testing::FakeApp app;
  shell::ManagedState state;
  shell::WorkerPool workers{2};
};

TEST_F(Channel, NamesMatchExactlyAndCaseSensitively) {
  for (const char* name : {"book_exist", "Book_exists", "BOOK_EXISTS", " book_exists", "book_exists ",
                           "abcdefghijklmnopqrstuvwxyzabcd", ""}) {
    auto [taken, reply] = call(name, Json{{"id", "x"}});
    EXPECT_FALSE(taken) << name;
    EXPECT_FALSE(reply->sent()) << name;
  }
  for (const char* name : {"book_save", "book_load", "book_exists", "book_delete", "print_open", "print_open_stored",
                           "oauth_token_request", "oauth_loopback_start", "take_pending_open_file"}) {
    auto [taken, reply] = call(name, Json::object());
    EXPECT_TRUE(taken) << name;
    EXPECT_TRUE(reply->wait().has_value()) << name;
  }
}

TEST_F(Channel, BadArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {"book_exists", Json::object()},
      {"book_exists", Json{{"id", 5}}},
      {"book_exists", Json{{"id", nullptr}}},
      {"book_exists", Json::array({"x"})},
      {"book_save", Json{{"id", "b"}}},
      {"book_save", Json{{"id", "b"}, {"bytes", Json::array({1, 256})}}},
      {"book_save", Json{{"id", "b"}, {"bytes", Json::array({-1})}}},
      {"book_save", Json{{"id", "b"}, {"bytes", Json::array({1.5})}}},
      {"book_save", Json{{"id", "b"}, {"bytes", "AQID"}}},
      {"book_save", Json{{"id", "b"}, {"bytes", Json{{"0", 1}}}}},
      {"print_open_stored", Json{{"id", "b"}}},
      {"oauth_token_request", Json{{"url", "https://x/"}, {"form", Json{{"a", 1}}}}},
      {"oauth_token_request", Json{{"url", "https://x/"}, {"form", "a=b"}}},
  };
  for (const auto& c : cases) {
    auto [taken, reply] = call(c.name, c.args);
    ASSERT_TRUE(taken);
    // Refused at once, on the calling thread: nothing was scheduled.
    ASSERT_TRUE(reply->sent()) << c.name << " " << c.args.dump();
    EXPECT_EQ(reply->thread(), std::this_thread::get_id());
    auto r = reply->wait();
    EXPECT_FALSE(r->ok()) << c.name << " " << c.args.dump();
    EXPECT_FALSE(r->error().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "books")) << "no refused save touched the disk";
}

TEST_F(Channel, BytesComeAsBinaryOrAsNumbers) {
  auto [t1, save_numbers] = call("book_save", Json{{"id", "n"}, {"bytes", Json::array({0, 7, 255})}});
  ASSERT_TRUE(save_numbers->wait()->ok());
  auto [t2, save_binary] = call("book_save", Json{{"id", "b"}, {"bytes", Json::binary({0, 7, 255})}});
  ASSERT_TRUE(save_binary->wait()->ok());
  for (const char* id : {"n", "b"}) {
    auto [t, load] = call("book_load", Json{{"id", id}});
    auto r = load->wait();
    ASSERT_TRUE(r->ok());
    ASSERT_TRUE(r->value().is_binary()) << "bytes go back as binary, not as numbers";
    EXPECT_EQ(r->value().get_binary(), (shell::Bytes{0, 7, 255}));
  }
}

TEST_F(Channel, PendingOpenIsAnsweredInlineOthersOnWorkers) {
  auto [taken, reply] = call("take_pending_open_file", Json::object());
  ASSERT_TRUE(reply->sent()) << "answered within the dispatch";
  EXPECT_EQ(reply->thread(), std::this_thread::get_id());
  EXPECT_TRUE(reply->wait()->value().is_null());

  auto [t2, async] = call("book_exists", Json{{"id", "x"}});
  auto r = async->wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(async->thread(), std::this_thread::get_id());
  EXPECT_EQ(r->value(), false);
}

TEST_F(Channel, MissingManagedStateIsAnError) {
  shell::ManagedState empty;
  auto reply = std::make_shared<RecordingReply>();
  shell::Invocation inv{Json::object(), reply, &app, &empty, &workers};
  ASSERT_TRUE(dispatch_command("take_pending_open_file", inv));
  EXPECT_FALSE(reply->wait()->ok());
}

TEST(ByteParcels, HandOutOnceAndOnlyToTheirToken) {
  shell::ByteParcels parcels(100, std::chrono::seconds(60));
  auto a = parcels.put({1, 2, 3});
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(shell::looks_like_parcel_token(*a));
  auto b = parcels.put({4});
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(parcels.take("0123456789abcdef0123456789abcdef").has_value());
  EXPECT_EQ(parcels.take(*a), (shell::Bytes{1, 2, 3}));
  EXPECT_FALSE(parcels.take(*a).has_value()) << "a parcel is taken once";
  EXPECT_EQ(parcels.waiting_bytes(), 1u);
}

TEST(ByteParcels, RefuseBeyondTheLimitAndForgetExpired) {
  shell::ByteParcels parcels(10, std::chrono::milliseconds(50));
  ASSERT_TRUE(parcels.put(shell::Bytes(8)).has_value());
  EXPECT_FALSE(parcels.put(shell::Bytes(3)).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_TRUE(parcels.put(shell::Bytes(10)).has_value()) << "expired parcels free their room";
}

TEST(ParcelToken, Form) {
  EXPECT_TRUE(shell::looks_like_parcel_token("0123456789abcdef0123456789abcdef"));
  for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                          "../3456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(shell::looks_like_parcel_token(bad)) << bad;
  }
}

shell::EmbeddedAsset pack(const char* path, const std::string& raw, std::string& storage) {
  storage.resize(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t n = storage.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()),
                        &n, reinterpret_cast<std::uint8_t*>(storage.data()));
  storage.resize(n);
  return {path, reinterpret_cast<const unsigned char*>(storage.data()), n, raw.size()};
}

TEST(Assets, LookupDecompressAndTypes) {
  std::string s1, s2;
  shell::EmbeddedAsset items[] = {pack("/index.html", "<!doctype html>", s1), pack("/app.js", "let a=1;", s2)};
  shell::AssetTable table{items, 2};
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(*shell::decompress_asset(*table.find("/app.js")), "let a=1;");
  EXPECT_EQ(table.find("/nope"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr) << "keys are absolute";

  shell::EmbeddedAsset damaged = items[0];
  damaged.raw_size += 1;
  EXPECT_FALSE(shell::decompress_asset(damaged).has_value());

  const std::pair<const char*, const char*> types[] = {
      {"/a.js", "text/javascript; charset=utf-8"}, {"/m.wasm", "application/wasm"},
      {"/s.css", "text/css; charset=utf-8"},        {"/f.woff2", "font/woff2"},
      {"/i.html", "text/html; charset=utf-8"},      {"/x.bin", "application/octet-stream"}};
  for (const auto& [path, type] : types) EXPECT_EQ(shell::mime_type_for(path), type) << path;

  const std::pair<const char*, const char*> keys[] = {
      {"", "/index.html"}, {"/", "/index.html"}, {"/app.js?v=1", "/app.js"}, {"/a#b", "/a"}};
  for (const auto& [path, key] : keys) EXPECT_EQ(shell::asset_key_for_request_path(path), key) << path;
}

TEST(Manifest, IdentityWindowAndFailures) {
  std::string s1;
  shell::EmbeddedAsset items[] = {pack("/index.html", "x", s1)};
  shell::AssetTable table{items, 1};
  auto m = manifest::build_manifest(&table);
  EXPECT_EQ(m.product_name, "Norva");
  EXPECT_EQ(m.version.text(), "0.1.6");
  EXPECT_EQ(m.identifier, "com.quorrendal.norva-reader");
  EXPECT_EQ(m.identifier.size(), 27u);
  ASSERT_EQ(m.windows.size(), 1u);
  EXPECT_EQ(m.main_window().label, "main");
  EXPECT_EQ(m.main_window().title, "Norva");
  EXPECT_EQ(m.main_window().page, "index.html");
  EXPECT_EQ(m.main_window().width, 800);
  EXPECT_EQ(m.main_window().height, 600);
  EXPECT_FALSE(m.security.content_security_policy);
  EXPECT_TRUE(m.security.global_page_interface);
  EXPECT_FALSE(m.security.asset_protocol);

  shell::AssetTable empty{nullptr, 0};
  EXPECT_THROW(manifest::build_manifest(&empty), std::runtime_error);
  for (const char* bad : {"", "1", "1.2", "1.2.x", "a.b.c", "1..2", "1.2.3.4"}) {
    EXPECT_THROW(manifest::parse_semver(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(manifest::parse_semver("2.10.3-beta").text(), "2.10.3");
}

TEST(Migrations, ThreeForwardStepsInOrder) {
  auto list = library_migrations();
  ASSERT_EQ(list.size(), 3u);
  const char* descriptions[] = {"create library/highlights/bookmarks/sessions tables",
                                "add read_status column to library", "add custom_cover column to library"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(list[i].description, descriptions[i]);
    EXPECT_EQ(list[i].kind, shell::Migration::Kind::Up);
  }
  EXPECT_EQ(std::string(kDatabaseName), "sqlite:norva.db");
  EXPECT_EQ(std::string(kDatabaseName).size(), 15u);
}

}  // namespace
}  // namespace norva
