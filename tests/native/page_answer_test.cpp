// How a reply reaches the page: parcels for its bytes, a descriptor for its
// file, or the file's bytes for a page that cannot take one.
#include "shell/page_answer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <string>

#include "util/file_io.hpp"

namespace norva::shell {
namespace {

// Makes a file that lives only in memory, so there is nothing on disk to clean up; it goes away
// when its last descriptor is closed. A failed write is reported with EXPECT because ASSERT cannot
// be used in a function that returns a value.
Fd file_holding(const std::string& text) {
  Fd fd(::memfd_create("answer", MFD_CLOEXEC));
  EXPECT_TRUE(write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return fd;
}

// Room for 1 << 20 bytes (1 MiB) and a 60 second lifetime, so that neither limit comes into play
// in the tests that use it.
ByteParcels roomy() { return ByteParcels(1 << 20, std::chrono::seconds(60)); }

// Replaces every parcel in `value` by the bytes it holds, as the relay does.
Json fetched(Json value, ByteParcels& parcels) {
  // Changes the value in place when it is an object with a __norvaBytes token, and leaves other
  // values as they are. It also checks that the announced size equals the number of bytes that
  // were waiting.
  auto take = [&parcels](Json& v) {
    if (v.is_object() && v.contains("__norvaBytes")) {
      auto bytes = parcels.take(v["__norvaBytes"].get<std::string>());
      EXPECT_TRUE(bytes) << "the parcel waits";
      EXPECT_EQ(v["size"], bytes ? bytes->size() : 0);
      v = Json::binary(bytes ? *bytes : Bytes());
    }
  };
  take(value);
  // A parcel at the top has become binary by now and is no longer an object, so the loop is
  // skipped. Otherwise the direct members are looked at and nothing deeper, which are the two
  // places where parcels are expected.
  if (value.is_object()) {
    for (auto& member : value) take(member);
  }
  return value;
}

// Bytes are moved out only from the top or from a direct member of an object. Deeper down, or
// inside an array, they stay in the answer.
TEST(PageAnswer, BytesAtTheTopOrAsMembersWaitAsParcels) {
  const Bytes book{1, 2, 3};
  // label, reply value, bytes left in the answer itself
  struct Case {
    const char* label;
    Json value;
    bool bytes_stay_inline;
  };
  const Case cases[] = {
      {"the whole value", Json::binary(book), false},
      {"a member of an answer object", Json{{"bytes", Json::binary(book)}, {"name", "a.epub"}}, false},
      {"two members", Json{{"a", Json::binary(book)}, {"b", Json::binary(Bytes{9})}}, false},
      {"bytes deeper down", Json{{"inner", Json{{"bytes", Json::binary(book)}}}}, true},
      {"bytes in an array", Json::array({Json::binary(book)}), true},
      {"no bytes at all", Json{{"n", 1}, {"text", "x"}}, true},
  };
  for (const auto& c : cases) {
    auto parcels = roomy();
    const PageAnswer answer = page_answer(Reply::success(c.value), parcels);
    ASSERT_TRUE(answer.ok) << c.label << ": " << answer.error;
    EXPECT_FALSE(answer.file) << c.label;
    // Waiting bytes are the sign that something was moved out: the row with two members leaves 3 +
    // 1 = 4 waiting, the row with an array leaves 0.
    EXPECT_EQ(parcels.waiting_bytes() == 0, c.bytes_stay_inline) << c.label;
    EXPECT_EQ(fetched(answer.value, parcels), c.value) << c.label << ": the page gets back what was answered";
    // Taking a parcel must also give its room back, or the total would grow with each reply.
    EXPECT_EQ(parcels.waiting_bytes(), 0u) << c.label;
  }
}

TEST(PageAnswer, BytesWithoutRoomFailAndFailuresPassThrough) {
  // Room for two bytes against a reply of three: the answer has to turn into a failure, not into a
  // shortened parcel.
  ByteParcels tiny(2, std::chrono::seconds(60));
  const PageAnswer full = page_answer(Reply::bytes({1, 2, 3}), tiny);
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.error, "not enough memory to hand the bytes to the page");

  // A reply that has already failed keeps its own text, even where there is hardly any room.
  const PageAnswer failed = page_answer(Reply::failure("no such book"), tiny);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "no such book");
}

TEST(PageAnswer, AFileGoesByDescriptorOrIsReadForAPageWithoutTheDoor) {
  // label, the page takes descriptors, what the page is handed
  struct Case {
    const char* label;
    bool takes_descriptors;
    bool by_descriptor;
  };
  const Case cases[] = {
      {"a page with the door", true, true},
      {"a page without it", false, false},
  };
  for (const auto& c : cases) {
    auto parcels = roomy();
    Reply reply = Reply::file(file_holding("book bytes"), 10);
    // This has to run before page_answer: it rewrites the reply in place, turning the file into
    // bytes when the page takes no descriptors. page_answer then treats those like other bytes and
    // parcels them.
    read_file_unless_page_takes_descriptors(reply, c.takes_descriptors);
    const PageAnswer answer = page_answer(std::move(reply), parcels);
    ASSERT_TRUE(answer.ok) << c.label << ": " << answer.error;
    EXPECT_EQ(answer.file != nullptr, c.by_descriptor) << c.label;
    if (!c.by_descriptor) {
      // The 10 given as the file's size matches the ten characters of "book bytes", so the text
      // must come back whole.
      const Json bytes = fetched(answer.value, parcels);
      ASSERT_TRUE(bytes.is_binary()) << c.label;
      EXPECT_EQ(std::string(bytes.get_binary().begin(), bytes.get_binary().end()), "book bytes") << c.label;
    }
  }
}

TEST(PageAnswer, AFileThatCannotBeReadFailsAndOtherRepliesStayAsTheyAre) {
  // An Fd() without a file cannot be read, so the reply has to become a failure and let go of its
  // file.
  Reply unreadable = Reply::file(Fd(), 10);
  read_file_unless_page_takes_descriptors(unreadable, false);
  EXPECT_FALSE(unreadable.ok());
  EXPECT_FALSE(unreadable.file());

  Reply plain = Reply::success(Json{{"n", 1}});
  read_file_unless_page_takes_descriptors(plain, false);
  EXPECT_TRUE(plain.ok());
  // The inner parentheses keep the commas of the braced list from being taken as separate macro
  // arguments.
  EXPECT_EQ(plain.value(), (Json{{"n", 1}}));
}

// The optional token says whether the descriptor was handed over. With a token the answer names it
// beside the size; without one the answer is a failure.
TEST(PageAnswer, AHandedFileIsNamedByItsTokenOrFails) {
  const PageAnswer handed = handed_file_answer(std::string("0123456789abcdef0123456789abcdef"), 10);
  ASSERT_TRUE(handed.ok);
  EXPECT_EQ(handed.value, (Json{{"__norvaFd", "0123456789abcdef0123456789abcdef"}, {"size", 10}}));

  const PageAnswer lost = handed_file_answer(std::nullopt, 10);
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.error, "the bytes could not be handed to the page");
}

// The match is strict: a size beside the token, as in the answers sent to the page, already makes
// the value ordinary data.
TEST(SentParcelToken, OnlyAnObjectNamingNothingButATokenIsOne) {
  // label, value, token
  struct Case {
    const char* label;
    Json value;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"a token alone", Json{{"__norvaBytes", "ab"}}, "ab"},
      {"a token beside another member", Json{{"__norvaBytes", "ab"}, {"size", 2}}, std::nullopt},
      {"a token that is no text", Json{{"__norvaBytes", 5}}, std::nullopt},
      {"another member", Json{{"bytes", "ab"}}, std::nullopt},
      {"text", Json("__norvaBytes"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sent_parcel_token(c.value), c.token) << c.label;
}

}  // namespace
}  // namespace norva::shell
