// The command channel's rules: names, argument checks, inline and worker
// replies.
#include "shell/channel.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/dispatch.hpp"
#include "app/pending_open.hpp"
#include "fake_app.hpp"
#include "shell/byte_parcels.hpp"
#include "shell/managed_state.hpp"
#include "shell/worker_pool.hpp"

namespace norva {
namespace {

using shell::Json;
using shell::Reply;

// Keeps the reply and the thread that sent it, so a test can tell an answer given inside the
// dispatch from one given by a worker. Sender and test may be on different threads, so each member
// is read and written under the mutex.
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
    // The condition is checked before sleeping, so a reply sent before the wait began is not
    // missed. After ten seconds without one the result is empty, and the test fails instead of
    // hanging.
    cv_.wait_for(g, std::chrono::seconds(10), [&] { return reply_.has_value(); });
    return reply_;
  }
  // Does not wait. Right after a call, true means that the reply has already arrived.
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
    // The command for the pending file looks this object up; the last test shows what happens
    // without it.
    state.manage(std::make_shared<PendingOpen>());
  }

  // Calls `name` and answers whether it was taken and its reply.
  std::pair<bool, std::shared_ptr<RecordingReply>> call(const std::string& name, Json args) {
    // Shared between the test and the invocation, because a worker may send the reply after this
    // function has returned.
    auto reply = std::make_shared<RecordingReply>();
    shell::Invocation inv{std::move(args), reply, &app, &state, &workers};
    bool taken = dispatch_command(name, inv);
    return {taken, reply};
  }

  testing::TempDir dir;
  testing::FakeApp app;
  shell::ManagedState state;
  // Declared last and so destroyed first, before the state, the app and the folder that its jobs
  // work with.
  shell::WorkerPool workers{2};
};

TEST_F(Channel, NamesMatchExactlyAndCaseSensitively) {
  // Mostly near misses of one real name: a letter short, other capitals, a blank at either end. An
  // unknown name is not taken and gets no reply either, so answering it is left to the caller.
  for (const char* name : {"book_exist", "Book_exists", "BOOK_EXISTS", " book_exists", "book_exists ",
                           "abcdefghijklmnopqrstuvwxyzabcd", ""}) {
    auto [taken, reply] = call(name, Json{{"id", "x"}});
    EXPECT_FALSE(taken) << name;
    EXPECT_FALSE(reply->sent()) << name;
  }
  for (const char* name : {"book_save", "book_load", "book_exists", "book_delete", "print_open", "print_open_stored",
                           "oauth_token_request", "oauth_loopback_start", "take_pending_open_file"}) {
    // The arguments are empty, so many of these calls end in an error. What counts is that the
    // name is known and that a reply of some kind arrives.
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
  // Covers a missing member, a wrong type, null, and arguments that are not an object. Bytes must
  // be whole numbers from 0 to 255, so 256, -1 and 1.5 are refused, as are a string and an object
  // in their place.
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
  // A save that got as far as its body would have created this folder, as the data folder is the
  // test's own temporary one.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "books")) << "no refused save touched the disk";
}

TEST_F(Channel, BytesComeAsBinaryOrAsNumbers) {
  // Both forms carry the same three bytes, with the two ends of the range, 0 and 255, among them.
  // The loop below expects the same result for both books.
  auto [t1, save_numbers] = call("book_save", Json{{"id", "n"}, {"bytes", Json::array({0, 7, 255})}});
  ASSERT_TRUE(save_numbers->wait()->ok());
  auto [t2, save_binary] = call("book_save", Json{{"id", "b"}, {"bytes", Json::binary({0, 7, 255})}});
  ASSERT_TRUE(save_binary->wait()->ok());
  for (const char* id : {"n", "b"}) {
    auto [t, load] = call("book_load", Json{{"id", id}});
    auto r = load->wait();
    ASSERT_TRUE(r->ok());
    // The stored file itself comes back, for a page that reads descriptors;
    // any other page gets it read into binary, never into numbers.
    ASSERT_TRUE(r->file()) << "a load answers the stored file";
    EXPECT_EQ(r->file()->size, 3U);
    shell::Reply as_bytes = *r;
    as_bytes.read_file_into_value();
    ASSERT_TRUE(as_bytes.ok()) << as_bytes.error();
    ASSERT_TRUE(as_bytes.value().is_binary()) << "bytes go back as binary, not as numbers";
    const shell::Bytes got = as_bytes.value().get_binary();
    EXPECT_EQ(got, (shell::Bytes{0, 7, 255}));
  }
}

// The page's bytes as a sealed memory file, as the web process sends them.
shell::SealedBytes sealed_file(const shell::Bytes& bytes) {
  // Sealing must be allowed when the file is created, or adding seals fails. The bytes go in
  // first, since the write seal stops later writes, and the last seal keeps the set from being
  // changed. Writing leaves the descriptor's offset at the end, so a plain read from there would
  // find nothing.
  Fd fd(::memfd_create("page-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(write_all(fd.get(), bytes.data(), bytes.size()));
  EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL), 0);
  return shell::SealedBytes{std::move(fd), bytes.size()};
}

// A call names the page's sealed file by token: a save copies it into the
// store as it is; any other reader of the arguments gets its bytes.
TEST_F(Channel, SealedBytesReachTheStoreAndOtherReadersAsBytes) {
  // Three bytes over a mebibyte, so copying in round blocks ends with a partial one.
  shell::Bytes bytes(1024 * 1024 + 3);
  // The first term repeats every 256 bytes, and the shift adds one more every 512: the blocks at 0
  // and 512 start with 0 and 1. A neighbouring block repeated or swapped therefore shows up in the
  // comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  shell::ByteParcels parcels(std::size_t{64} * 1024 * 1024, std::chrono::seconds(60));
  const std::string token = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(parcels.put_sealed_as(token, sealed_file(bytes)));
  // Two members have the form of a token reference, but only the first names a file that is
  // waiting.
  Json args{{"id", "sealed"}, {"bytes", Json{{"__norvaBytes", token}}}, {"other", Json{{"__norvaBytes", "ffff"}}}};

  // Moves the file out of the parcels and files it under the name of its argument. The arguments
  // still hold the token afterwards, which the second half of the test relies on.
  shell::SealedArgs sealed = shell::take_sealed_args(args, parcels);
  ASSERT_EQ(sealed.size(), 1u) << "only the member naming a waiting file";
  ASSERT_EQ(sealed.count("bytes"), 1u);
  EXPECT_EQ(parcels.waiting_bytes(), 0u);

  auto reply = std::make_shared<RecordingReply>();
  // The arguments are copied and the files moved: a descriptor has one owner, and from here it is
  // the invocation.
  shell::Invocation inv{args, reply, &app, &state, &workers, std::move(sealed)};
  ASSERT_TRUE(dispatch_command("book_save", inv));
  auto saved = reply->wait();
  ASSERT_TRUE(saved->ok()) << saved->error();
  EXPECT_EQ(read_whole_file(dir.path() / "books" / "sealed").value(), bytes);

  // The token can be used again because its first file has been taken. This time the file is read
  // into the arguments, the way for commands that expect plain bytes.
  ASSERT_TRUE(parcels.put_sealed_as(token, sealed_file(bytes)));
  sealed = shell::take_sealed_args(args, parcels);
  ASSERT_TRUE(shell::read_sealed_args(args, sealed));
  // Reading uses the files up, and their contents now stand in the arguments in place of the
  // token.
  EXPECT_TRUE(sealed.empty());
  ASSERT_TRUE(args["bytes"].is_binary());
  const shell::Bytes read = args["bytes"].get_binary();
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(args["other"], (Json{{"__norvaBytes", "ffff"}})) << "a token of nothing waiting stays as it was";
}

TEST_F(Channel, PendingOpenIsAnsweredInlineOthersOnWorkers) {
  auto [taken, reply] = call("take_pending_open_file", Json::object());
  ASSERT_TRUE(reply->sent()) << "answered within the dispatch";
  EXPECT_EQ(reply->thread(), std::this_thread::get_id());
  // No file was handed to the app, so there is nothing pending and the answer is null, not an
  // error.
  EXPECT_TRUE(reply->wait()->value().is_null());

  auto [t2, async] = call("book_exists", Json{{"id", "x"}});
  auto r = async->wait();
  // Must hold before the threads are compared: without a reply the recorded id is still the
  // default one, which also differs from this thread's and would let the check pass.
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(async->thread(), std::this_thread::get_id());
  EXPECT_EQ(r->value(), false);
}

TEST_F(Channel, MissingManagedStateIsAnError) {
  // Stands in for the fixture's state but holds no pending-file object. The name is still taken,
  // and the lack comes back as a failed reply.
  shell::ManagedState empty;
  auto reply = std::make_shared<RecordingReply>();
  shell::Invocation inv{Json::object(), reply, &app, &empty, &workers};
  ASSERT_TRUE(dispatch_command("take_pending_open_file", inv));
  EXPECT_FALSE(reply->wait()->ok());
}

}  // namespace
}  // namespace norva
