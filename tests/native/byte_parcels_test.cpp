// Bytes in transit between the page's relay and the host.
#include "shell/byte_parcels.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <thread>

namespace norva {
namespace {

TEST(ByteParcels, HandOutOnceAndOnlyToTheirToken) {
  // Room for 100 bytes and a lifetime of a minute, so neither limit plays a part in this test.
  shell::ByteParcels parcels(100, std::chrono::seconds(60));
  auto a = parcels.put({1, 2, 3});
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(shell::looks_like_parcel_token(*a));
  auto b = parcels.put({4});
  EXPECT_NE(*a, *b);
  // Well formed but not handed out here, so it is refused for being unknown and not for its shape.
  EXPECT_FALSE(parcels.take("0123456789abcdef0123456789abcdef").has_value());
  EXPECT_EQ(parcels.take(*a), (shell::Bytes{1, 2, 3}));
  EXPECT_FALSE(parcels.take(*a).has_value()) << "a parcel is taken once";
  // Of the 3 + 1 bytes put in, only the second parcel's single byte is still waiting.
  EXPECT_EQ(parcels.waiting_bytes(), 1u);
}

TEST(ByteParcels, RefuseBeyondTheLimitAndForgetExpired) {
  shell::ByteParcels parcels(10, std::chrono::milliseconds(50));
  ASSERT_TRUE(parcels.put(shell::Bytes(8)).has_value());
  // 8 + 3 = 11 is over the limit of 10. After the sleep outlasts the 50 ms lifetime, a full 10
  // bytes fit, which they can only do once the first 8 are dropped.
  EXPECT_FALSE(parcels.put(shell::Bytes(3)).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_TRUE(parcels.put(shell::Bytes(10)).has_value()) << "expired parcels free their room";
}

TEST(ByteParcels, HandOutPiecesOnceEachAndForgetTheParcelAfterTheLast) {
  shell::ByteParcels parcels(100, std::chrono::seconds(60));
  auto t = parcels.put({0, 1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(t.has_value());
  // The arguments are the piece's index and the piece size. Seven bytes in threes make pieces of
  // 3, 3 and 1, so index 2 is the single byte 6 and index 3 is past the end.
  EXPECT_EQ(parcels.take_part(*t, 2, 3), (shell::Bytes{6})) << "pieces may be taken in any order";
  EXPECT_EQ(parcels.take_part(*t, 0, 3), (shell::Bytes{0, 1, 2}));
  EXPECT_FALSE(parcels.take_part(*t, 0, 3).has_value()) << "each piece is handed out once";
  EXPECT_FALSE(parcels.take_part(*t, 3, 3).has_value()) << "no piece past the end";
  EXPECT_FALSE(parcels.take_part(*t, 0, 2).has_value()) << "pieces of another size would overlap";
  // Four of the seven bytes are already handed out, but the parcel keeps counting in full until
  // its last piece is taken.
  EXPECT_EQ(parcels.waiting_bytes(), 7u);
  EXPECT_EQ(parcels.take_part(*t, 1, 3), (shell::Bytes{3, 4, 5}));
  EXPECT_EQ(parcels.waiting_bytes(), 0u) << "the last piece frees the parcel";
  EXPECT_FALSE(parcels.take(*t).has_value());

  auto empty = parcels.put({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(parcels.take_part(*empty, 0, 3), shell::Bytes{}) << "an empty parcel is one empty piece";
  EXPECT_FALSE(parcels.take(*empty).has_value());
}

// A reserved parcel fills piece by piece, each piece once and of its exact
// length, and is handed out only when whole; its room counts from the start.
TEST(ByteParcels, ReservedPartsGoInOnceEachAndTheParcelOnlyComesOutWhole) {
  shell::ByteParcels parcels(10, std::chrono::seconds(60));
  // Seven bytes in pieces of three: indexes 0 and 1 must bring exactly 3 bytes, index 2 exactly 1.
  auto t = parcels.reserve(7, 3);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(parcels.waiting_bytes(), 7u);
  // 7 + 4 = 11 is over the limit of 10, although no byte of the first parcel has arrived.
  EXPECT_FALSE(parcels.reserve(4, 3).has_value()) << "the reserved room counts against the limit";
  EXPECT_TRUE(parcels.put_part(*t, 2, {6})) << "pieces may come in any order";
  EXPECT_FALSE(parcels.take(*t).has_value()) << "not whole yet";
  EXPECT_FALSE(parcels.take_part(*t, 0, 3).has_value()) << "not whole yet";
  struct Bad {
    std::size_t index;
    shell::Bytes piece;
    const char* why;
  };
  // Each of these must be refused without marking its piece as filled: piece 0 is tried twice with
  // a wrong length here and still has to be accepted below.
  for (const Bad& bad : {Bad{2, {6}, "a piece goes in once"}, Bad{0, {0, 1}, "a short piece"},
                         Bad{0, {0, 1, 2, 3}, "a long piece"}, Bad{3, {}, "no piece past the end"}}) {
    EXPECT_FALSE(parcels.put_part(*t, bad.index, bad.piece)) << bad.why;
  }
  EXPECT_TRUE(parcels.put_part(*t, 0, {0, 1, 2}));
  EXPECT_TRUE(parcels.put_part(*t, 1, {3, 4, 5}));
  EXPECT_EQ(parcels.take(*t), (shell::Bytes{0, 1, 2, 3, 4, 5, 6}));

  auto whole = parcels.put({1});
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(parcels.put_part(*whole, 0, {2})) << "only a reserved parcel takes pieces";
  EXPECT_FALSE(parcels.put_part("0123456789abcdef0123456789abcdef", 0, {2}));
  auto empty = parcels.reserve(0, 3);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(parcels.put_part(*empty, 0, {})) << "an empty parcel is one empty piece";
  EXPECT_EQ(parcels.take(*empty), shell::Bytes{});
}

// A sealed file from the page is handed out only as a file, once; it counts
// against the limit like bytes and is dropped when it expires.
TEST(ByteParcels, SealedFilesOnlyAsFilesOnceAndWithinTheLimit) {
  // Long enough for the steps up to the second file, and shorter than the 400 ms sleep that has to
  // outlast it.
  shell::ByteParcels parcels(10, std::chrono::milliseconds(300));
  const std::string token = "0123456789abcdef0123456789abcdef";
  // The memory files stay empty; the size is just the number given beside the descriptor, and that
  // number is what counts against the limit.
  auto sealed = [](std::uint64_t size) { return shell::SealedBytes{Fd(::memfd_create("t", MFD_CLOEXEC)), size}; };
  ASSERT_TRUE(parcels.put_sealed_as(token, sealed(8)));
  EXPECT_FALSE(parcels.put_sealed_as(token, sealed(1))) << "a token already waiting";
  EXPECT_FALSE(parcels.put_sealed_as("not-a-token", sealed(1)));
  // 8 + 3 = 11, over the limit of 10.
  EXPECT_FALSE(parcels.put(shell::Bytes(3)).has_value()) << "the file's size counts against the limit";
  EXPECT_FALSE(parcels.take(token).has_value()) << "not as bytes";
  EXPECT_FALSE(parcels.take_part(token, 0, 4).has_value()) << "not in pieces";
  auto file = parcels.take_sealed(token);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 8u);
  EXPECT_FALSE(parcels.take_sealed(token)) << "taken once";
  EXPECT_EQ(parcels.waiting_bytes(), 0u);
  auto bytes = parcels.put({1});
  // Asking for the wrong kind must not use the parcel up, so the bytes can still be taken on the
  // next line.
  EXPECT_FALSE(parcels.take_sealed(*bytes)) << "bytes are not a file";
  EXPECT_EQ(parcels.take(*bytes), (shell::Bytes{1}));

  const std::string other = "fedcba9876543210fedcba9876543210";
  // Fills the limit exactly, which works only because both earlier parcels gave their room back
  // when they were taken.
  ASSERT_TRUE(parcels.put_sealed_as(other, sealed(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(parcels.take_sealed(other)) << "expired";
  EXPECT_EQ(parcels.waiting_bytes(), 0u);
}

TEST(ParcelToken, Form) {
  EXPECT_TRUE(shell::looks_like_parcel_token("0123456789abcdef0123456789abcdef"));
  // In order: empty, one character short, capital hex digits, the right length with characters
  // that are not hex, and one character too long.
  for (const char* bad : {"", "0123456789abcdef0123456789abcde", "0123456789ABCDEF0123456789abcdef",
                          "../3456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(shell::looks_like_parcel_token(bad)) << bad;
  }
}

}  // namespace
}  // namespace norva
