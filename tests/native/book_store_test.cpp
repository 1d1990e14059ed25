/*
 * Runs the book commands against a real folder and checks both their replies and what is left on
 * disk. Each fixture test gets its own temporary folder and a fake app whose data folder lies
 * inside it, and calls the commands directly, without the channel or its workers. Directory
 * listings are compared whole, so a stray temporary file fails a test as surely as a missing book.
 * The replies' error texts are pinned where they come from the system or from the id check.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/commands.hpp"
#include "fake_app.hpp"

namespace norva::commands {
namespace {

using norva::testing::FakeApp;
using norva::testing::list_dir;
using norva::testing::TempDir;
namespace fs = std::filesystem;

// Takes the reply by value because reading the file in changes it. A value that is not binary is
// recorded as a failure and answered with empty bytes, so the calling test goes on to its other
// checks.
Bytes loaded_bytes(Reply r) {
  r.read_file_into_value();
  EXPECT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_binary());
  return r.value().is_binary() ? static_cast<const Bytes&>(r.value().get_binary()) : Bytes{};
}

// The stream is a temporary: it is flushed and closed at the end of the statement, before the
// test's next step looks at the file.
void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BookId, AcceptsPlainEntryNamesOnly) {
  struct Case {
    std::string id;
    bool ok;
  };
  // Only "." and ".." name other places, so "..." is an ordinary id. The id with a NUL is built
  // with its length, as the literal alone would end at "a" and test an acceptable name.
  const Case cases[] = {
      {"b_3f9a01_1200", true},
      {"Book-1.pdf", true},
      {"...", true},
      {".hidden", true},
      {"Über Alles", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {"a\nb", false},
      {"tab\there", false},
      {std::string("a\0b", 3), false},
      {"del\x7f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_acceptable_book_id(c.id), c.ok) << '"' << c.id << '"';
  }
}

class BookStore : public ::testing::Test {
 protected:
  // Two levels that do not exist yet, so a test can tell whether a command created the data folder
  // or left the disk alone.
  void SetUp() override { app.data_dir = tmp.path() / "profile" / "data"; }
  fs::path books() const { return app.data_dir / "books"; }

  TempDir tmp;
  FakeApp app;
};

TEST_F(BookStore, SaveIntoFreshProfileCreatesTheStoreAndLoadsBack) {
  // Holds a zero, a byte that is not valid UTF-8 and a line feed, which would come back changed or
  // cut short if the book were handled as text.
  const Bytes bytes = {0x25, 0x50, 0x44, 0x46, 0x00, 0xff, 0x0a};
  const Reply saved = book_save(app, "b_1", bytes);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved.value().is_null());
  EXPECT_TRUE(fs::is_directory(books()));
  EXPECT_EQ(loaded_bytes(book_load(app, "b_1")), bytes);
  EXPECT_EQ(book_exists(app, "b_1").value(), true);
  EXPECT_EQ(list_dir(books()), std::vector<std::string>{"b_1"});

  const Reply deleted = book_delete(app, "b_1");
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(book_exists(app, "b_1").value(), false);
  EXPECT_TRUE(list_dir(books()).empty());
}

TEST_F(BookStore, EmptyBookIsStoredAsEmptyFile) {
  ASSERT_TRUE(book_save(app, "empty", {}).ok());
  EXPECT_EQ(loaded_bytes(book_load(app, "empty")), Bytes{});
}

TEST_F(BookStore, NeverSavedIdFailsWithTheSystemText) {
  const Reply loaded = book_load(app, "never");
  EXPECT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "No such file or directory");
  const Reply deleted = book_delete(app, "never");
  EXPECT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error(), "No such file or directory");
  // A missing book is a plain false here, while loading or deleting it is an error.
  EXPECT_EQ(book_exists(app, "never").value(), false);
  // Only saving creates the store directory.
  EXPECT_FALSE(fs::exists(app.data_dir));
}

TEST_F(BookStore, BadIdsFailAndTouchNothing) {
  fs::create_directories(books());
  // This is the file that "../victim" would reach from the books folder. The file "a" written next
  // is what the id with a NUL would reach if it were cut at the NUL.
  write_file(app.data_dir / "victim", "keep me");
  write_file(books() / "a", "inside");
  const std::string bad[] = {"", ".", "..", "a/b", "a\\b", "a\nb", std::string("a\0b", 3), "../victim", "/etc/passwd"};
  for (const auto& id : bad) {
    SCOPED_TRACE('"' + id + '"');
    const Reply saved = book_save(app, id, {1, 2, 3});
    EXPECT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "invalid book id");
    EXPECT_EQ(book_load(app, id).error(), "invalid book id");
    EXPECT_EQ(book_delete(app, id).error(), "invalid book id");
    // An id that cannot be stored cannot exist either, so the answer is false and not the error
    // the other three commands give.
    EXPECT_EQ(book_exists(app, id).value(), false);
  }
  EXPECT_EQ(read_file(app.data_dir / "victim"), "keep me");
  EXPECT_EQ(read_file(books() / "a"), "inside");
  EXPECT_EQ(list_dir(books()), std::vector<std::string>{"a"});
  // The parent is listed as well, since an id that climbed out of the store would leave its traces
  // there.
  EXPECT_EQ(list_dir(app.data_dir), (std::vector<std::string>{"books", "victim"}));
}

TEST_F(BookStore, SaveReplacesTheWholeBookAndLeavesNoTemporaryFile) {
  // Much longer than the second save, so any tail of the old book left behind would show in the
  // loaded bytes.
  ASSERT_TRUE(book_save(app, "b", Bytes(100000, 0xab)).ok());
  struct stat before {};
  ASSERT_EQ(::stat((books() / "b").c_str(), &before), 0);

  ASSERT_TRUE(book_save(app, "b", {1, 2, 3}).ok());
  EXPECT_EQ(loaded_bytes(book_load(app, "b")), (Bytes{1, 2, 3}));
  EXPECT_EQ(list_dir(books()), std::vector<std::string>{"b"});
  // A new file took the old one's place; the old one was never cut short.
  struct stat after {};
  ASSERT_EQ(::stat((books() / "b").c_str(), &after), 0);
  // The replacement is created while the old file still holds its inode, so the numbers must
  // differ. Equal numbers would mean the old file was rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(BookStore, LongIdIsStored) {
  // 255 bytes is the longest name usual Linux file systems take. The pattern
  // ".<name>.tmp-<random>" would come to 1 + 255 + 5 + 12 = 273 with the full id, yet the save has
  // to succeed.
  const std::string id(255, 'x');
  ASSERT_TRUE(book_save(app, id, {7}).ok());
  EXPECT_EQ(loaded_bytes(book_load(app, id)), Bytes{7});
  EXPECT_EQ(list_dir(books()), std::vector<std::string>{id});
}

TEST_F(BookStore, DirectoryOfThatNameExistsButIsNoBook) {
  fs::create_directories(books() / "dir");
  EXPECT_EQ(book_exists(app, "dir").value(), true);
  EXPECT_EQ(book_load(app, "dir").error(), "Is a directory");
  EXPECT_FALSE(book_delete(app, "dir").ok());
  const Reply saved = book_save(app, "dir", {1});
  // A file cannot be renamed over a directory, so this save fails at its last step, after the
  // temporary file was made. Only the presence of an error text is checked, not its wording.
  EXPECT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  EXPECT_TRUE(fs::is_directory(books() / "dir"));
  EXPECT_EQ(list_dir(books()), std::vector<std::string>{"dir"});  // temporary file gone
}

TEST_F(BookStore, ExistsFollowsLinks) {
  fs::create_directories(books());
  write_file(tmp.path() / "target", "x");
  fs::create_symlink(tmp.path() / "target", books() / "linked");
  // The link itself is there but its target is not, and the answer goes by the target.
  fs::create_symlink(tmp.path() / "missing", books() / "dangling");
  EXPECT_EQ(book_exists(app, "linked").value(), true);
  EXPECT_EQ(book_exists(app, "dangling").value(), false);
}

TEST_F(BookStore, UnresolvableDataFolderIsTheError) {
  app.data_dir_error = "no home folder";
  EXPECT_EQ(book_save(app, "b", {1}).error(), "no home folder");
  EXPECT_EQ(book_load(app, "b").error(), "no home folder");
  EXPECT_EQ(book_delete(app, "b").error(), "no home folder");
  const Reply exists = book_exists(app, "b");
  // The existence check has no error for an unknown data folder: it succeeds and says false.
  EXPECT_TRUE(exists.ok());
  EXPECT_EQ(exists.value(), false);
}

TEST_F(BookStore, UnwritableStoreFailsWithText) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  fs::create_directories(books());
  // Read and execute still let the folder be listed and entered, but making the temporary file
  // needs write permission on it.
  fs::permissions(books(), fs::perms::owner_read | fs::perms::owner_exec);
  const Reply saved = book_save(app, "b", {1});
  EXPECT_EQ(saved.error(), "Permission denied");
}

TEST_F(BookStore, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
  fs::create_directories(books());
  write_file(books() / "b_1", "book");
  // Twelve small letters or digits after ".tmp-" mark a leftover, whatever the file holds: this
  // one has content, the next is empty, and both must go.
  write_file(books() / ".b_1.tmp-abcdefghij12", "half a book");
  write_file(books() / ".other_9.tmp-zz0000000000", "");
  write_file(books() / ".hidden_book", "a stored book whose id starts with a dot");
  // The folder and the link carry matching names too, so only their kind keeps them. The link's
  // target does not exist, which must not get the link removed either.
  fs::create_directory(books() / ".dir.tmp-abcdefghij12");
  fs::create_symlink(app.data_dir / "elsewhere", books() / ".link.tmp-abcdefghij12");
  remove_leftover_saves(app);
  EXPECT_EQ(list_dir(books()),
            (std::vector<std::string>{".dir.tmp-abcdefghij12", ".hidden_book", ".link.tmp-abcdefghij12", "b_1"}));
  EXPECT_EQ(read_file(books() / "b_1"), "book");
}

TEST_F(BookStore, NoStoreYetIsNothingToClean) {
  remove_leftover_saves(app);
  // Cleaning up must not create the folders it looks for.
  EXPECT_FALSE(fs::exists(app.data_dir));
}

}  // namespace
}  // namespace norva::commands
