// The read-only file service: only handed-out paths (and the entries of a
// handed-out directory) are read, and reads report the system's errors.
#include "services/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fake_app.hpp"
#include "service_test_util.hpp"

namespace norva {
namespace {

using shell::Json;
namespace fs = std::filesystem;

// Creates the file or empties an existing one, following a link if `p` is one. The stream closes
// on return, so the data can be read at once; binary mode keeps the bytes as given.
void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Every test gets a new tree and a service with nothing handed out: access comes from
// `rig.handed.add`, which a test calls before asking for a path. The tree has a folder with two
// files, a subfolder and a link, and a secret file outside that folder, so a test can tell a grant
// on the folder from one on its surroundings.
class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path().string();
    fs::create_directories(dir.path() / "shelf" / "inner");
    write_file(dir.path() / "shelf" / "b.txt", "bee");
    // The length is given because the fifth byte is zero: built from the literal alone, the string
    // would end after four bytes.
    write_file(dir.path() / "shelf" / "a.epub", std::string("PK\x03\x04\x00\xff", 6));
    write_file(dir.path() / "shelf" / "inner" / "deep.txt", "deep");
    write_file(dir.path() / "secret.txt", "secret");
    // Lies inside the folder but leads out of it, to show that a grant on the folder does not
    // reach through links.
    fs::create_symlink(dir.path() / "secret.txt", dir.path() / "shelf" / "link");
  }

  // The answer as the page gets it: a file handed over is read as the
  // channel reads it for a page that cannot take a descriptor.
  shell::Reply call(const std::string& op, const std::string& path) {
    auto r = rig.call(service, op, Json{{"path", path}});
    // Runs on every reply, errors and plain values too, and the tests count on those coming
    // through unchanged.
    r.read_file_into_value();
    return r;
  }

  // Declared first so that it is destroyed last, after the service and the rig that work on its
  // files.
  testing::TempDir dir;
  std::string root;
  testing::ServiceRig rig;
  services::FileReadService service;
};

TEST_F(FileRead, RefusesEveryOperationOnAPathNotHandedOut) {
  const std::string path = root + "/secret.txt";
  // The file does exist, so "exists" has to give an error and not false: either plain answer would
  // tell the page something about a path it was not given.
  for (const char* op : {"exists", "stat", "read_file", "read_text_file", "read_dir"}) {
    const auto r = call(op, path);
    ASSERT_FALSE(r.ok()) << op;
    EXPECT_EQ(r.error(), "access to " + path +
                             " was not granted: only files chosen, dropped or opened with Norva "
                             "can be read");
  }
}

TEST_F(FileRead, ReadsAHandedOutFile) {
  const std::string path = root + "/secret.txt";
  rig.handed.add(path);
  const auto bytes = call("read_file", path);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_TRUE(bytes.value().is_binary());
  EXPECT_EQ(std::string(bytes.value().get_binary().begin(), bytes.value().get_binary().end()), "secret");
  const auto text = call("read_text_file", path);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "secret");
  EXPECT_EQ(call("exists", path).value(), true);
}

// The file goes to the page as an open descriptor of the granted file: its
// size is the one known at the open, so bytes written afterwards are not
// read, and a rename afterwards does not change what the page reads.
TEST_F(FileRead, AHandedFileIsAnsweredAsItsOpenDescriptor) {
  const fs::path book = dir.path() / "secret.txt";
  rig.handed.add(book.string());
  // Goes to the rig directly, since `call` would read the descriptor into the value and leave no
  // file to look at.
  auto r = rig.call(service, "read_file", Json{{"path", book.string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_NE(r.file(), nullptr);
  EXPECT_EQ(r.file()->size, 6u);
  {
    // The inner scope closes the stream, so the nine added bytes are on disk before the read. The
    // file then has 15 bytes, and the answer must still be the first 6.
    std::ofstream more(book, std::ios::binary | std::ios::app);
    more << " and more";
  }
  fs::rename(book, dir.path() / "moved.txt");
  r.read_file_into_value();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::string(r.value().get_binary().begin(), r.value().get_binary().end()), "secret");
}

TEST_F(FileRead, DotDotCannotWalkOutOfAHandedPath) {
  rig.handed.add(root + "/shelf/b.txt");
  rig.handed.add(root + "/shelf");
  // The grant is checked on the path with its dots worked out as text.
  // "shelf/b.txt/../../secret.txt" becomes "secret.txt" under the root, which was not handed out;
  // "shelf/inner/../b.txt" becomes "shelf/b.txt", which was.
  const struct {
    std::string path;
    bool granted;
  } cases[] = {
      {root + "/shelf/b.txt/../../secret.txt", false},
      {root + "/shelf/../secret.txt", false},
      {root + "/shelf/./b.txt", true},
      {root + "/shelf/inner/../b.txt", true},
      {root + "/shelf/inner/deep.txt", false},  // two levels below the handed directory
      {"shelf/b.txt", false},                   // relative paths never match
  };
  for (const auto& c : cases) {
    const auto r = call("read_file", c.path);
    EXPECT_EQ(r.ok(), c.granted) << c.path << ": " << r.error();
    if (!c.granted) {
      // The refusal names the path as the page wrote it, dots included, not the form that was
      // checked.
      EXPECT_EQ(r.error().rfind("access to " + c.path + " was not granted", 0), 0u);
    }
  }
}

TEST_F(FileRead, ReadsTheCheckedPathNotWhereALinkAndDotDotWouldLead) {
  // On disk "shelf/away/.." is the temporary root (where secret.txt lives),
  // but the path was granted as "shelf/secret.txt", which does not exist.
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "shelf" / "away");
  rig.handed.add(root + "/shelf");
  const auto r = call("read_text_file", root + "/shelf/away/../secret.txt");
  ASSERT_FALSE(r.ok()) << r.value();
  // The system's error shows that the grant was accepted and the cleaned path opened. Opening the
  // path as sent would have answered "secret".
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(FileRead, ReplacesInvalidUtf8InText) {
  const std::string path = root + "/shelf/bad.txt";
  // Thirteen bytes: a valid two-byte character, a stray FF, and the first two bytes of a
  // three-byte character cut off at the end. The FF becomes one replacement character, and the
  // cut-off pair becomes one as well, not two.
  write_file(path, "caf\xC3\xA9 \xFF ok \xE2\x82");
  rig.handed.add(path);
  const auto r = call("read_text_file", path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "caf\xC3\xA9 \xEF\xBF\xBD ok \xEF\xBF\xBD");
  // The bytes themselves stay as they are.
  const auto raw = call("read_file", path);
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw.value().get_binary().size(), 13u);
}

TEST_F(FileRead, ListsAHandedDirectorySortedWithEntryKinds) {
  rig.handed.add(root + "/shelf");
  const auto r = call("read_dir", root + "/shelf");
  ASSERT_TRUE(r.ok()) << r.error();
  // Arrays compare in order, so this also checks the sorting. The link is described as itself: it
  // leads to a regular file, yet isFile is false.
  const Json expected = Json::parse(R"([
    {"name": "a.epub", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "b.txt", "isDirectory": false, "isFile": true, "isSymlink": false},
    {"name": "inner", "isDirectory": true, "isFile": false, "isSymlink": false},
    {"name": "link", "isDirectory": false, "isFile": false, "isSymlink": true}
  ])");
  EXPECT_EQ(r.value(), expected);
}

TEST_F(FileRead, EntriesOfAHandedDirectoryAreReadableButSubdirectoriesAreNotListed) {
  rig.handed.add(root + "/shelf");
  const auto entry = call("read_file", root + "/shelf/a.epub");
  ASSERT_TRUE(entry.ok()) << entry.error();
  const shell::Bytes& got = entry.value().get_binary();
  EXPECT_EQ(got, (shell::Bytes{'P', 'K', 3, 4, 0, 0xff}));
  // An entry of a handed folder may be asked about even when it is missing, so the answer is false
  // and not a refusal.
  EXPECT_EQ(call("exists", root + "/shelf/missing").value(), false);

  // The subfolder is an entry of a handed folder, but listing needs a grant on the folder itself.
  const auto sub = call("read_dir", root + "/shelf/inner");
  ASSERT_FALSE(sub.ok());
  EXPECT_NE(sub.error().find("was not granted"), std::string::npos);
  // The parent of a handed-out directory is not handed out.
  EXPECT_FALSE(call("read_dir", root).ok());
  EXPECT_FALSE(call("read_file", root + "/secret.txt").ok());
}

TEST_F(FileRead, ReportsTheSystemsErrorText) {
  rig.handed.add(root + "/shelf");
  // A path can be handed out before anything is there; the grant holds and the read then reports
  // what the system says.
  rig.handed.add(root + "/gone.txt");
  const struct {
    const char* op;
    std::string path;
    const char* error;
  } cases[] = {
      {"read_file", root + "/gone.txt", "No such file or directory"},
      {"read_text_file", root + "/gone.txt", "No such file or directory"},
      {"read_dir", root + "/gone.txt", "No such file or directory"},
      {"read_file", root + "/shelf/inner", "Is a directory"},
      {"read_dir", root + "/shelf/b.txt", "Not a directory"},
  };
  // Listing b.txt as a mere entry of the shelf would be refused, as it is for a subfolder. Handed
  // out by itself, it gets as far as the system's "Not a directory".
  rig.handed.add(root + "/shelf/b.txt");
  for (const auto& c : cases) {
    const auto r = call(c.op, c.path);
    ASSERT_FALSE(r.ok()) << c.op << " " << c.path;
    EXPECT_EQ(r.error(), c.error) << c.op << " " << c.path;
  }
  EXPECT_EQ(call("exists", root + "/gone.txt").value(), false);
}

TEST_F(FileRead, StatTellsSizeAndKindOfHandedPathsOnly) {
  // Sparse: just over the largest book the reader opens, without the disk
  // space or the time to read it.
  const fs::path big = dir.path() / "shelf" / "big.txt";
  write_file(big, "");
  // 200 * 1024 * 1024 + 1 is 209715201, one byte over the limit. "stat" still answers with that
  // size, while "read_file" refuses the file.
  fs::resize_file(big, 200ull * 1024 * 1024 + 1);
  rig.handed.add(big.string());
  rig.handed.add(root + "/shelf");
  fs::create_symlink(big, dir.path() / "shelf" / "big-link.txt");
  const struct {
    std::string path;
    Json want;
  } cases[] = {
      {big.string(), Json{{"size", 209715201}, {"isFile", true}}},
      {root + "/shelf/b.txt", Json{{"size", 3}, {"isFile", true}}},  // entry of a handed directory
  };
  for (const auto& c : cases) {
    const auto r = call("stat", c.path);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    EXPECT_EQ(r.value(), c.want) << c.path;
  }
  // A link inside the folder is not followed: it is no file to read.
  const auto link = call("stat", root + "/shelf/big-link.txt");
  ASSERT_TRUE(link.ok()) << link.error();
  EXPECT_EQ(link.value().at("isFile"), false);
  const auto too_big = call("read_file", big.string());
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "File too large (more than 200 MiB)");

  const auto inner = call("stat", root + "/shelf/inner");
  ASSERT_TRUE(inner.ok()) << inner.error();
  EXPECT_EQ(inner.value().at("isFile"), false);

  const auto gone = call("stat", root + "/shelf/gone.txt");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory");
  const auto secret = call("stat", root + "/secret.txt");
  ASSERT_FALSE(secret.ok());
  EXPECT_NE(secret.error().find("was not granted"), std::string::npos);
}

// A pipe without a writer would block a plain open or read for good, and a
// device such as /dev/zero never ends: neither is read, whichever way it
// was handed out.
TEST_F(FileRead, OnlyRegularFilesAreRead) {
  const fs::path fifo = dir.path() / "shelf" / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Two rules meet in these links. One that was handed out itself is followed, and what it leads
  // to is then judged by its kind; one found inside a handed folder is not followed at all. Hence
  // the two different errors for /dev/zero below.
  fs::create_symlink("/dev/zero", dir.path() / "zero.txt");
  fs::create_symlink("/dev/zero", dir.path() / "shelf" / "zero-entry.txt");
  fs::create_symlink(dir.path() / "secret.txt", dir.path() / "shelf" / "secret-link.txt");
  fs::create_directory_symlink(dir.path() / "shelf" / "inner", dir.path() / "shelf" / "inner-link");
  rig.handed.add(fifo.string());
  rig.handed.add(root + "/zero.txt");
  rig.handed.add("/dev/zero");
  // This pipe is reached only as an entry of a handed folder, while the first one is also handed
  // out by its own path.
  const fs::path folder = dir.path() / "folder";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "pipe.epub").c_str(), 0600), 0);
  rig.handed.add(folder.string());
  rig.handed.add(root + "/shelf");

  const struct {
    const char* what;
    std::string path;
    const char* error;
  } cases[] = {
      {"a handed pipe", fifo.string(), "Not a regular file"},
      {"a handed link to /dev/zero", root + "/zero.txt", "Not a regular file"},
      {"/dev/zero itself", "/dev/zero", "Not a regular file"},
      {"a pipe in a handed folder", (folder / "pipe.epub").string(), "Not a regular file"},
      {"a link to /dev/zero in a handed folder", root + "/shelf/zero-entry.txt",
       "Is a symbolic link, which is not followed inside a folder"},
      {"a link to a file outside a handed folder", root + "/shelf/secret-link.txt",
       "Is a symbolic link, which is not followed inside a folder"},
      {"a link to a folder in a handed folder", root + "/shelf/inner-link",
       "Is a symbolic link, which is not followed inside a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* op : {"read_file", "read_text_file"}) {
      const auto r = call(op, c.path);
      ASSERT_FALSE(r.ok()) << op;
      EXPECT_EQ(r.error(), c.error) << op;
    }
    // "stat" succeeds where reading fails: the path is granted, and isFile tells the page that
    // there is nothing to read.
    const auto info = call("stat", c.path);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info.value().at("isFile"), false);
  }
  // The pipe's other end was never opened by a reader.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  // A non-blocking open for writing fails with ENXIO as long as nobody has the pipe open for
  // reading, so a read end left open by the calls above would show here.
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
}

TEST_F(FileRead, AHandedFileReplacedAfterwardsIsNotRead) {
  const fs::path book = dir.path() / "shelf" / "b.txt";
  const fs::path other = dir.path() / "other.txt";
  write_file(other, "other");
  const struct {
    const char* what;
    std::function<void()> replace;
  } cases[] = {
      {"by a link to another file",
       [&] {
         fs::remove(book);
         fs::create_symlink(dir.path() / "secret.txt", book);
       }},
      {"by another file renamed over it",
       [&] {
         // Written while b.txt still exists, so the two files cannot share an inode number.
         write_file(dir.path() / "shelf" / "new.txt", "new");
         fs::rename(dir.path() / "shelf" / "new.txt", book);
       }},
      {"by a hard link to another file",
       [&] {
         fs::remove(book);
         // After this the path is again an ordinary file, not a link to be noticed by its kind;
         // only its being another file gives it away.
         fs::create_hard_link(other, book);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The round before may have left a link here. Writing through it would overwrite secret.txt or
    // other.txt, so the name is removed before a new file is made.
    fs::remove(book);
    write_file(book, "bee");
    rig.handed.add(book.string());
    // Shows that the grant works before the swap, so the failures below come from the replacement.
    ASSERT_TRUE(call("read_file", book.string()).ok());
    c.replace();
    for (const char* op : {"read_file", "read_text_file", "stat"}) {
      const auto r = call(op, book.string());
      ASSERT_FALSE(r.ok()) << op;
      EXPECT_EQ(r.error(), "The file was replaced after it was given to Norva; open it again") << op;
    }
    // Handed out anew (the user opened it again), it is read as it is now.
    rig.handed.add(book.string());
    EXPECT_TRUE(call("read_text_file", book.string()).ok());
  }
}

TEST_F(FileRead, AHandedLinkLeadsOnlyToTheFileItNamedWhenHandedOut) {
  const fs::path link = dir.path() / "chosen.txt";
  fs::create_symlink(dir.path() / "shelf" / "b.txt", link);
  rig.handed.add(link.string());
  const auto r = call("read_text_file", link.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "bee");

  fs::remove(link);
  // The granted path is still the same text and still a link; only its target differs, and that is
  // enough to refuse it.
  fs::create_symlink(dir.path() / "secret.txt", link);
  const auto moved = call("read_text_file", link.string());
  ASSERT_FALSE(moved.ok()) << moved.value();
  EXPECT_EQ(moved.error(), "The file was replaced after it was given to Norva; open it again");
}

TEST_F(FileRead, AHandedFolderReplacedByALinkLendsNoEntries) {
  rig.handed.add(root + "/shelf");
  ASSERT_TRUE(call("read_file", root + "/shelf/b.txt").ok());
  fs::rename(dir.path() / "shelf", dir.path() / "shelf-was");
  fs::create_directories(dir.path() / "elsewhere");
  // The new folder has an entry of the same name, so looking it up would succeed. A refusal
  // therefore cannot come from a missing file.
  write_file(dir.path() / "elsewhere" / "b.txt", "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "shelf");
  for (const char* op : {"read_file", "stat", "exists"}) {
    const auto r = call(op, root + "/shelf/b.txt");
    ASSERT_FALSE(r.ok()) << op;
    EXPECT_EQ(r.error(), "The file was replaced after it was given to Norva; open it again") << op;
  }
  const auto listing = call("read_dir", root + "/shelf");
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error(), "The file was replaced after it was given to Norva; open it again");
}

TEST_F(FileRead, WritingOperationsAndBadArgumentsFail) {
  rig.handed.add(root + "/shelf/b.txt");
  // The file is handed out, so these fail because the operation is unknown to the service and not
  // for want of a grant.
  for (const char* op : {"write_file", "mkdir", "remove", "rename", "copy_file"}) {
    const auto r = call(op, root + "/shelf/b.txt");
    ASSERT_FALSE(r.ok()) << op;
    EXPECT_EQ(r.error(), std::string("operation ") + op + " is not available");
  }
  EXPECT_EQ(fs::file_size(dir.path() / "shelf" / "b.txt"), 3u);
  // A missing path and a path that is a number are both answered with an error reply.
  EXPECT_FALSE(rig.call(service, "read_file", Json::object()).ok());
  EXPECT_FALSE(rig.call(service, "read_file", Json{{"path", 3}}).ok());
}

}  // namespace
}  // namespace norva
