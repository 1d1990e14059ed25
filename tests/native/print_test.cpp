/*
 * Checks how a PDF is written to a private folder under the runtime directory and handed to the
 * system's viewer for printing. The title is turned into a file name, the folder is checked or
 * made, the bytes are written, and the resulting path is opened. A stored book takes the same path
 * once its bytes have been read by id. Failures at an earlier step must leave the later ones
 * undone. FakeApp records the opened paths and can be told to fail.
 */
#include "commands/print.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "commands/commands.hpp"
#include "fake_app.hpp"

namespace norva::commands {
namespace {

using norva::testing::FakeApp;
using norva::testing::list_dir;
using norva::testing::TempDir;
namespace fs = std::filesystem;

// Returns the raw bytes without newline translation. A file that cannot be opened gives an empty
// string, so a missing copy shows up as a mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Other characters become one underscore each, counted by character and not by byte: the four-byte
// emoji gives a single "_". Letters and digits of any script stay. Blanks at the ends are removed,
// but a no-break space is not a blank here and turns into "_".
TEST(PrintFileStem, KeepsLettersDigitsBlanksDashesUnderscores) {
  struct Case {
    std::string name, stem;
  };
  const Case cases[] = {
      {"Notes: Vol. 1/2", "Notes_ Vol_ 1_2"},
      {" \u00dcber Alles ", "\u00dcber Alles"},
      {"Report.pdf", "Report_pdf"},
      {"x-y_z 42", "x-y_z 42"},
      {"a\tb\nc\\d", "a_b_c_d"},
      {"\u65e5\u672c\u8a9e \u0663 \u216b \u00bd", "\u65e5\u672c\u8a9e \u0663 \u216b \u00bd"},
      {"no\u00a0break", "no_break"},
      {"smile \U0001F600", "smile _"},
      {"?!...", "_____"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_file_stem(c.name), c.stem) << c.name;
  }
}

// A stem made up only of underscores and blanks says nothing about the book, so "___ _" becomes
// "book.pdf", while the one letter in "_a_" is enough to keep it.
TEST(PrintFileName, EmptyOrFillerStemIsBook) {
  struct Case {
    std::string name, file;
  };
  const Case cases[] = {
      {"Notes: Vol. 1/2", "Notes_ Vol_ 1_2.pdf"},
      {"Report.pdf", "Report_pdf.pdf"},
      {"?!...", "book.pdf"},
      {"   ", "book.pdf"},
      {"", "book.pdf"},
      {"___ _", "book.pdf"},
      {"_a_", "_a_.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print_file_name(c.name), c.file) << c.name;
  }
}

TEST(PrintFileName, LongNameIsCutOnACharacterBoundary) {
  std::string name = "ab";
  for (int i = 0; i < 199; ++i) name += "\u00e9";  // two bytes each: 400 bytes
  // 2 + 199 * 2 = 400 bytes, which is meant to be well over the limit.
  ASSERT_EQ(name.size(), 400u);
  const std::string file = print_file_name(name);
  EXPECT_LE(file.size(), kMaxFileNameBytes);
  // The cut may waste one byte at most, since each of the characters at the cut is two bytes long.
  // A larger gap would mean that more was dropped than needed.
  EXPECT_GE(file.size(), kMaxFileNameBytes - 1);
  EXPECT_TRUE(g_utf8_validate(file.data(), static_cast<gssize>(file.size()), nullptr));
  ASSERT_TRUE(file.ends_with(".pdf"));
  // Without the four bytes of ".pdf" the rest must be an unchanged beginning of the title, so it
  // is the title that is shortened and not the extension.
  EXPECT_TRUE(name.starts_with(file.substr(0, file.size() - 4)));
}

// Points the runtime and data folders into a temporary directory, so the tests leave the user's
// own folders alone.
class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = tmp.path() / "run";
    fs::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    app.data_dir = tmp.path() / "data";
  }
  // SetUp makes only the parent. This folder is left for the code under test to create, which lets
  // the tests check its mode and also that it is absent.
  fs::path folder() const { return runtime / "Norva"; }

  TempDir tmp;
  fs::path runtime;
  FakeApp app;
};

TEST_F(Printing, WritesAPrivateCopyAndOpensIt) {
  // The closing zero byte shows that the copy goes by length and does not stop at a terminator.
  const Bytes pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '7', 0};
  const Reply r = print_open(app, "Notes: Vol. 1/2", pdf);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());

  struct stat st {};
  // lstat looks at the entry itself, so a link to a folder would not pass as a folder here.
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask 07777 takes in the setuid, setgid and sticky bits too, so the mode has to be 0700
  // exactly.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const fs::path expected = folder() / "Notes_ Vol_ 1_2.pdf";
  EXPECT_EQ(app.opened(), std::vector<fs::path>{expected});
  EXPECT_EQ(read_file(expected), std::string(pdf.begin(), pdf.end()));
  // The listing has to hold this one name, which also rules out a temporary file left behind by
  // the writing.
  EXPECT_EQ(list_dir(folder()), std::vector<std::string>{"Notes_ Vol_ 1_2.pdf"});

  // The same title again replaces the earlier copy.
  ASSERT_TRUE(print_open(app, "Notes: Vol. 1/2", {'x'}).ok());
  EXPECT_EQ(read_file(expected), "x");
  EXPECT_EQ(list_dir(folder()), std::vector<std::string>{"Notes_ Vol_ 1_2.pdf"});
}

// Common Linux file systems refuse names over 255 bytes, so this 400-byte title could not be
// written without the cut.
TEST_F(Printing, LongTitleStillMakesAFile) {
  std::string name = "ab";
  for (int i = 0; i < 199; ++i) name += "\u00e9";
  ASSERT_TRUE(print_open(app, name, {'%'}).ok());
  ASSERT_EQ(app.opened().size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(app.opened()[0]));
}

TEST_F(Printing, OpenerFailureIsTheError) {
  app.opener_error = "No application is registered for PDF files";
  const Reply r = print_open(app, "Book", {'%'});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No application is registered for PDF files");
}

// Anything already standing at the folder's path must be a real directory closed to others. Each
// case plants something else there and expects a refusal before a file is written or opened.
TEST_F(Printing, RefusesAFolderThatIsNotOursAlone) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& folder, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"link to another folder", [](const fs::path& f, const fs::path& e) { fs::create_symlink(e, f); }},
      {"folder others can read",
       [](const fs::path& f, const fs::path&) {
         fs::create_directory(f);
         // Sets 0755 explicitly, because the mode from create_directory alone depends on the umask
         // and might already be private.
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
       }},
      {"plain file", [](const fs::path& f, const fs::path&) { std::ofstream(f) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir scratch;
    const fs::path run = scratch.path() / "run";
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directories(run);
    fs::create_directories(elsewhere);
    // The link's target gets mode 0700, so the link itself has to be the reason for the refusal
    // and not the permissions behind it.
    fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    c.plant(run / "Norva", elsewhere);

    FakeApp local;
    const Reply r = print_open(local, "Book", {'%'});
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error().find("not a private folder"), std::string::npos) << r.error();
    EXPECT_TRUE(local.opened().empty());
    // Shows that nothing was written through the planted link.
    EXPECT_TRUE(list_dir(elsewhere).empty());
  }
}

TEST_F(Printing, StoredBookIsReadFromTheStore) {
  const Bytes pdf = {'%', 'P', 'D', 'F', 1, 2, 3};
  // Saving through book_save puts the bytes where print_open_stored looks for them by id, so the
  // two must agree on the store's layout.
  ASSERT_TRUE(book_save(app, "b_7", pdf).ok());
  const Reply r = print_open_stored(app, "b_7", "Stored Title");
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path expected = folder() / "Stored Title.pdf";
  EXPECT_EQ(app.opened(), std::vector<fs::path>{expected});
  EXPECT_EQ(read_file(expected), std::string(pdf.begin(), pdf.end()));
}

TEST_F(Printing, StoredFailuresComeBeforeAnythingIsWritten) {
  fs::create_directories(app.data_dir / "books");
  // Seen from the books folder, "../x" is a file that exists. Without the check on the id the read
  // would succeed, so the row cannot pass merely because nothing was found.
  std::ofstream(app.data_dir / "x") << "%PDF outside the store";
  struct Case {
    std::string id, error;
  };
  const Case cases[] = {
      {"../x", "invalid book id"},
      {"..", "invalid book id"},
      {"", "invalid book id"},
      {"a/b", "invalid book id"},
      {"missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const Reply r = print_open_stored(app, c.id, "Title");
    EXPECT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error(), c.error) << c.id;
  }
  // The bytes are fetched before the print folder is made, so a bad id or a missing book leaves no
  // empty folder behind.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(app.opened().empty());
}

}  // namespace
}  // namespace norva::commands
