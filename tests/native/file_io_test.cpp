// Replacing a file in one step from another open file: the bytes copied are
// exactly the first `size` of the source, whatever kind of file it is, and a
// failed copy leaves the old file and no temporary one. An unnamed file is
// put in place as it is, or copied from another file system. The temporary
// files a crash leaves are known by their names.
#include "util/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fake_app.hpp"

namespace norva {
namespace {

namespace fs = std::filesystem;

// A pattern that shows a piece copied twice or out of place.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7919) ^ (i >> 13));
  return out;
}

Fd memory_file_with(const Bytes& bytes) {
  Fd fd(::memfd_create("source", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(write_all(fd.get(), bytes.data(), bytes.size()));
  EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
  return fd;
}

std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

class WriteFrom : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes old = {'o', 'l', 'd'};
    ASSERT_TRUE(write_file_atomically(dir.path(), "book", old.data(), old.size()));
  }
  Bytes book() const { return read_whole_file(dir.path() / "book").value(); }

  testing::TempDir dir;
};

TEST_F(WriteFrom, CopiesTheFirstSizeBytesOfAMemoryOrAPlainFile) {
  const Bytes bytes = pattern(3 * 1024 * 1024 + 17);
  ASSERT_TRUE(write_file_atomically(dir.path(), "plain", bytes.data(), bytes.size()));
  Fd plain(::open((dir.path() / "plain").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::unlink((dir.path() / "plain").c_str()), 0);
  ASSERT_TRUE(plain);
  Fd memory = memory_file_with(bytes);
  // label, source, size asked for
  const struct {
    const char* label;
    int fd;
    std::uint64_t size;
  } cases[] = {
      {"a sealed memory file, whole", memory.get(), bytes.size()},
      {"a plain file, whole", plain.get(), bytes.size()},
      {"the first part of a memory file", memory.get(), 1000},
      {"nothing", memory.get(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(write_file_atomically_from(dir.path(), "book", c.fd, c.size));
    EXPECT_EQ(book(), Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.size)));
    EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left";
  }
}

TEST_F(WriteFrom, ASourceThatEndsEarlyOrCannotBeReadLeavesTheOldFile) {
  Fd short_source = memory_file_with(pattern(100));
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  Fd pipe_read(ends[0]);
  Fd pipe_write(ends[1]);
  Fd write_only(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const struct {
    const char* label;
    int fd;
  } cases[] = {
      {"a source shorter than the size", short_source.get()},
      {"a pipe, which cannot be read by offset", pipe_read.get()},
      {"a descriptor open for writing only", write_only.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(write_file_atomically_from(dir.path(), "book", c.fd, 101));
    EXPECT_EQ(book(), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left";
  }
}

// An unnamed file made in `dir` holding `bytes`.
Fd unnamed_with(const fs::path& dir, const Bytes& bytes) {
  Fd fd = open_unnamed_file(dir);
  EXPECT_TRUE(fd) << dir;
  EXPECT_TRUE(write_all(fd.get(), bytes.data(), bytes.size()));
  return fd;
}

TEST_F(WriteFrom, AnUnnamedFileIsPutInPlaceAsItIs) {
  const Bytes bytes = pattern(3 * 1024 * 1024 + 17);
  Fd file = unnamed_with(dir.path(), bytes);
  struct stat before {};
  ASSERT_EQ(::fstat(file.get(), &before), 0);
  ASSERT_TRUE(place_unnamed_file(dir.path(), "book", file.get(), bytes.size()));
  EXPECT_EQ(book(), bytes);
  EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left";
  struct stat placed {};
  ASSERT_EQ(::stat((dir.path() / "book").c_str(), &placed), 0);
  EXPECT_EQ(placed.st_ino, before.st_ino) << "the file itself, not a copy of it";
  // Once it has a name it is no fresh file: put in place again, it is refused.
  EXPECT_FALSE(place_unnamed_file(dir.path(), "other", file.get(), bytes.size()));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST_F(WriteFrom, AnUnnamedFileOfAnotherSizeLeavesTheOldFile) {
  for (const std::uint64_t said : {std::uint64_t{99}, std::uint64_t{101}}) {
    Fd file = unnamed_with(dir.path(), pattern(100));
    EXPECT_FALSE(place_unnamed_file(dir.path(), "book", file.get(), said)) << said;
    EXPECT_EQ(book(), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left";
  }
}

TEST_F(WriteFrom, AnUnnamedFileOnAnotherFileSystemIsCopied) {
  // Shared memory is a file system of its own wherever the test folder is.
  const fs::path other = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(other.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system to make the file in";
  }
  const Bytes bytes = pattern(200000);
  Fd file = unnamed_with(other, bytes);
  ASSERT_TRUE(file);
  ASSERT_TRUE(place_unnamed_file(dir.path(), "book", file.get(), bytes.size()));
  EXPECT_EQ(book(), bytes);
  EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file is left";
}

TEST(LeftoverTemporary, OnlyTheTemporaryNamesOfAWriteAreLeftovers) {
  struct Case {
    std::string name;
    bool leftover;
  };
  const Case cases[] = {
      {".b_1.tmp-abcdefghij12", true},
      {".my_book__2__epub_123456.tmp-0123456789ab", true},
      {".norva-settings.json.tmp-0123456789ab", true},
      {"..tmp-abcdefghij12", false},      // no id before the mark
      {"b_1", false},                     // a stored book
      {"b_1.tmp-abcdefghij12", false},    // no leading dot
      {".b_1.tmp-abcdefghij1", false},    // eleven characters
      {".b_1.tmp-abcdefghij123", false},  // thirteen: a book id of its own
      {".b_1.tmp-ABCDEFGHIJ12", false},   // never written in capitals
      {".b_1.tmp-abcdefghij1_", false},
      {".hidden", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_leftover_temporary_name(c.name), c.leftover) << c.name;
}

}  // namespace
}  // namespace norva
