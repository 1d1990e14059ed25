// What the host checks of bytes that come by file descriptor.
#include "shell/fd_bytes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_app.hpp"

namespace norva {
namespace {

// The first three fix the size and contents of a memory file; F_SEAL_SEAL stops further seals from
// being added. The refusal cases below leave out parts of this set.
constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// A memory file holding `text`, with `seals` added.
Fd memory_file(const std::string& text, int seals) {
  // Without MFD_ALLOW_SEALING the kernel makes the file with F_SEAL_SEAL already set, and the
  // fcntl below would fail with EPERM.
  Fd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(fd);
  EXPECT_TRUE(write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Seals go on after the text is in: with F_SEAL_GROW or F_SEAL_WRITE set first, write_all would
  // fail. Zero leaves the file unsealed.
  if (seals != 0) {
    EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(FdBytes, ASealedMemoryFileIsReadWhole) {
  auto fd = memory_file("book bytes", kAllSeals);
  auto bytes = shell::read_sealed_memory_file(fd.get(), 10);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "book bytes");
  // Writing ten bytes left the position at 10, the end of the file, so a plain read from there
  // would have found nothing.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 10) << "written, then read by offset: the position is the writer's";
}

TEST(FdBytes, AnythingElseIsRefused) {
  // label, descriptor, declared size
  struct Case {
    const char* label;
    Fd fd;
    std::uint64_t declared;
  };
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  Fd pipe_write(pipe_ends[1]);
  char path[] = "/tmp/norva-fd-bytes-XXXXXX";
  Fd plain(::mkstemp(path));
  ::unlink(path);
  ASSERT_TRUE(write_all(plain.get(), reinterpret_cast<const std::uint8_t*>("abc"), 3));
  // The files declare their true size of 3 except the fourth, which says 4 while fully sealed; the
  // others must be refused for their seals or their kind.
  Case cases[] = {
      {"no seals: the sender could still change or shrink it", memory_file("abc", 0), 3},
      {"sealed against growing and shrinking but not writing", memory_file("abc", F_SEAL_SHRINK | F_SEAL_GROW), 3},
      {"sealed against writing but not shrinking", memory_file("abc", F_SEAL_WRITE | F_SEAL_GROW), 3},
      {"sealed, but not the size it was said to be", memory_file("abc", kAllSeals), 4},
      {"a plain file has no seals", std::move(plain), 3},
      {"a pipe", Fd(pipe_ends[0]), 0},
  };
  for (auto& c : cases) {
    EXPECT_FALSE(shell::read_sealed_memory_file(c.fd.get(), c.declared)) << c.label;
  }
}

// An unnamed file in a fresh folder holding `text`, as the host hands one to
// the web process and the web process writes it.
Fd landing_file(const std::string& text) {
  static const testing::TempDir dir;
  Fd fd = open_unnamed_file(dir.path());
  EXPECT_TRUE(fd);
  EXPECT_TRUE(write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return fd;
}

TEST(FdBytes, ALandingFileIsTakenAsItIsAndReadWhole) {
  // The last member chooses the rule: true for a landing file, accepted here with no seals, false
  // for a memory file.
  shell::SealedBytes file{landing_file("book bytes"), 10, true};
  EXPECT_TRUE(shell::check_landed_file(file.fd.get(), 10));
  auto bytes = shell::read_handed_back(file);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "book bytes");
  // A memory file is still held to its seals when read the same way.
  shell::SealedBytes unsealed{memory_file("abc", 0), 3, false};
  EXPECT_FALSE(shell::read_handed_back(unsealed));
}

TEST(FdBytes, ALandingFileThatChangedIsRefused) {
  char path[] = "/tmp/norva-landed-XXXXXX";
  Fd named(::mkstemp(path));
  ASSERT_TRUE(write_all(named.get(), reinterpret_cast<const std::uint8_t*>("abc"), 3));
  Fd linked = landing_file("abc");
  // With AT_SYMLINK_FOLLOW, linkat goes through the /proc link to the open file and gives it a
  // name; without the flag it would try to link the /proc entry itself. The landing folder and the
  // new name must be on one file system.
  const std::string self = "/proc/self/fd/" + std::to_string(linked.get());
  const std::string link_path = std::string(path) + "-linked";
  ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, link_path.c_str(), AT_SYMLINK_FOLLOW), 0);
  Fd huge = landing_file("");
  // 513 << 20 is 537919936 bytes. The case declares the same number, so it is the size itself that
  // is refused, not a mismatch.
  ASSERT_EQ(::ftruncate(huge.get(), off_t{513} << 20), 0);  // sparse: nothing is written
  struct Case {
    const char* label;
    int fd;
    std::uint64_t declared;
  };
  const Fd short_one = landing_file("ab");
  const Case cases[] = {
      {"not the size it was said to be", short_one.get(), 3},
      {"a file with a name, which someone else may write or remove", named.get(), 3},
      {"linked somewhere after it was handed over", linked.get(), 3},
      {"larger than any book the page may hand over", huge.get(), std::uint64_t{513} << 20},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(shell::check_landed_file(c.fd, c.declared)) << c.label;
    // SealedBytes owns the descriptor it is given, so it gets a duplicate and the Fd above keeps
    // its own.
    Fd copy(::dup(c.fd));
    EXPECT_FALSE(shell::read_handed_back(shell::SealedBytes{std::move(copy), c.declared, true})) << c.label;
  }
  ::unlink(path);
  ::unlink(link_path.c_str());
}

TEST(FdBytes, MessagesOnlyFromTheAppsPageWithOneDescriptor) {
  EXPECT_TRUE(shell::check_bytes_message("norva://app/index.html", 1));
  // uri, descriptors
  const std::pair<const char*, std::size_t> refused[] = {
      {"https://example.com/", 1},     {"about:blank", 1},
      {"norva://other/index.html", 1}, {"", 1},
      {"norva://app/index.html", 0},   {"norva://app/index.html", 2},
  };
  for (const auto& [uri, n] : refused) EXPECT_FALSE(shell::check_bytes_message(uri, n)) << uri << " " << n;
}

TEST(FdBytes, AFileReplyBecomesItsBytes) {
  // No seals are set, yet the reply is read: a file reply goes by the size given with it, here 6.
  auto fd = memory_file("stored", 0);
  shell::Reply r = shell::Reply::file(std::move(fd), 6);
  ASSERT_TRUE(r.file());
  r.read_file_into_value();
  EXPECT_FALSE(r.file());
  ASSERT_TRUE(r.value().is_binary());
  const auto& bytes = r.value().get_binary();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "stored");
}

TEST(BytesExtensionDir, TheChosenFolderElseTheBuildTreeElseTheInstalledCopy) {
  namespace fs = std::filesystem;
  // label, where copies of the extension lie (under the root), the chosen folder, the folder found
  struct Case {
    const char* label;
    std::vector<std::string> copies;
    const char* chosen;
    std::string found;
  };
  // In the second case both places hold a copy and the one beside the binary wins. The last case
  // has two near misses: a folder one level too high and one below usr/bin.
  const Case cases[] = {
      {"the chosen folder, as it is", {"usr/bin/extensions"}, "/opt/ext", "/opt/ext"},
      {"beside the binary", {"usr/bin/extensions", "usr/lib/norva/extensions"}, nullptr, "usr/bin/extensions"},
      {"an installed copy", {"usr/lib/norva/extensions"}, nullptr, "usr/lib/norva/extensions"},
      {"none", {"usr/extensions", "usr/bin/lib/norva/extensions"}, nullptr, ""},
  };
  for (const auto& c : cases) {
    testing::TempDir root;
    for (const auto& dir : c.copies) {
      fs::create_directories(root.path() / dir);
      std::ofstream(root.path() / dir / shell::kBytesExtensionFile) << "x";
    }
    // The binary itself is not created. In the installed case even usr/bin is missing, so a path
    // through "usr/bin/.." would not resolve on disk.
    const fs::path found = shell::bytes_extension_dir(c.chosen, root.path() / "usr/bin/norva");
    // A chosen folder and an empty result are compared as written. Joining the root with an empty
    // name would give the root with a trailing separator, which is not the empty path.
    const fs::path want = c.found.empty() || c.chosen ? fs::path(c.found) : root.path() / c.found;
    EXPECT_EQ(found, want) << c.label;
  }
  EXPECT_EQ(shell::bytes_extension_dir(nullptr, {}), fs::path()) << "the binary could not be found";
}

}  // namespace
}  // namespace norva
