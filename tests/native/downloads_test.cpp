/*
 * Checks where a download is put on disk and what the page is told when it ends. The folder
 * choice, the cleaning of a suggested name and its numbering are tried on plain strings first.
 * claim_download_path is then run in a temporary directory, where it reserves a free name by
 * leaving a file there. That claimed path is what failed_download and finished_download receive at
 * the end, to build the payload and, after a failure, to clear away a claim still empty.
 */
#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_app.hpp"

namespace norva::shell {
namespace {

namespace fs = std::filesystem;
using norva::testing::list_dir;
using norva::testing::TempDir;

// A null and an empty desktop folder are treated alike.
TEST(DownloadFolder, TheDesktopsFolderElseDownloadsInHome) {
  EXPECT_EQ(download_folder("/home/u/Téléchargements", "/home/u"), fs::path("/home/u/Téléchargements"));
  EXPECT_EQ(download_folder(nullptr, "/home/u"), fs::path("/home/u/Downloads"));
  EXPECT_EQ(download_folder("", "/home/u"), fs::path("/home/u/Downloads"));
}

TEST(DownloadName, LastSegmentWithoutControlCharacters) {
  struct Case {
    std::string suggested, name;
  };
  // A backslash separates segments just as a slash does, and control characters are dropped, not
  // replaced. When the last segment is empty or "..", the name becomes "download".
  const Case cases[] = {
      {"Moby Dick.epub", "Moby Dick.epub"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\Win.txt", "Win.txt"},
      {"tab\there.txt", "tabhere.txt"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.name) << c.suggested;
}

TEST(DownloadName, NumbersGoBeforeTheExtension) {
  struct Case {
    std::string name;
    int n;
    std::string out;
  };
  // Number 0 leaves the name as it is. Only the last dot starts an extension, so "archive.tar.gz"
  // is split before ".gz", and a leading dot starts none, so ".profile" is numbered at its end.
  const Case cases[] = {
      {"Book.epub", 0, "Book.epub"}, {"Book.epub", 1, "Book (1).epub"}, {"Book.epub", 12, "Book (12).epub"},
      {"notes", 2, "notes (2)"},     {".profile", 1, ".profile (1)"},   {"archive.tar.gz", 1, "archive.tar (1).gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.out) << c.name << ' ' << c.n;
}

TEST(DownloadName, ANumberedLongNameStillFitsAndIsNotTorn) {
  std::string stem;
  for (int i = 0; i < 84; ++i) stem += "\xc3\xa9";  // 168 bytes of "é"
  stem += std::string(80, 'x');                     // 248 bytes
  const std::string out = numbered_file_name(stem + ".txt", 3);
  // The 248 bytes of stem, 4 of " (3)" and 4 of ".txt" make 256, one above the limit, so the stem
  // has to give up at least one byte.
  EXPECT_LE(out.size(), 255u);
  EXPECT_EQ(out.substr(out.size() - 8), " (3).txt");
  // Every byte of the shortened stem still belongs to a whole "é" or an "x".
  const std::string kept = out.substr(0, out.size() - 8);
  EXPECT_EQ(kept, stem.substr(0, kept.size()));
}

TEST(ClaimDownloadPath, NeverTakesANameThatIsThere) {
  TempDir tmp;
  // The folder does not exist yet; the first claim has to make it.
  const fs::path dir = tmp.path() / "Downloads";
  auto first = claim_download_path(dir, "Book.epub");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, dir / "Book.epub");
  std::ofstream(*first) << "the first download";
  // Nothing is written to this claim, so the third call can find "Book (1).epub" taken only
  // because claiming leaves a file behind.
  auto second = claim_download_path(dir, "Book.epub");
  auto third = claim_download_path(dir, "Book.epub");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*second, dir / "Book (1).epub");
  EXPECT_EQ(*third, dir / "Book (2).epub");
  // The names are sorted by byte, and a space comes before a dot, so the numbered ones lead.
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"Book (1).epub", "Book (2).epub", "Book.epub"}));
  std::ifstream in(*first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the first download");
}

TEST(ClaimDownloadPath, AFolderThatCannotBeMadeIsTheError) {
  TempDir tmp;
  // A regular file stands where a parent folder is needed, so making the folder fails whatever
  // rights the user has.
  std::ofstream(tmp.path() / "file") << "x";
  const auto claimed = claim_download_path(tmp.path() / "file" / "Downloads", "a.txt");
  ASSERT_FALSE(claimed);
  EXPECT_FALSE(claimed.error().empty());
}

TEST(DisplayPath, HomeIsShownAsTilde) {
  EXPECT_EQ(display_path("/home/u/Downloads/a.txt", "/home/u"), "~/Downloads/a.txt");
  EXPECT_EQ(display_path("/home/u/Downloads/a.txt", "/home/u/"), "~/Downloads/a.txt");
  // Home must match up to a path separator: "/home/u" is a prefix of "/home/user2" as text, but
  // not as a folder.
  EXPECT_EQ(display_path("/home/user2/a.txt", "/home/u"), "/home/user2/a.txt");
  EXPECT_EQ(display_path("/srv/a.txt", nullptr), "/srv/a.txt");
}

TEST(FailedDownload, OnlyTheEmptyClaimIsRemoved) {
  // label, what the claimed file holds (nullptr: nothing was claimed), whether it stays
  struct Case {
    const char* label;
    const char* content;
    bool stays;
    const char* name;
  };
  const Case cases[] = {
      {"an empty claim", "", false, "Book.epub"},
      {"a claim the engine began to write", "partial", true, "Book.epub"},
      {"no claim", nullptr, false, ""},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path claimed = tmp.path() / "Book.epub";
    // Opening the stream creates the file even when the content is empty, which gives the empty
    // claim.
    if (c.content) std::ofstream(claimed) << c.content;
    const Json payload = failed_download(c.content ? claimed.c_str() : nullptr, nullptr, "cancelled");
    EXPECT_EQ(fs::exists(claimed), c.stays) << c.label;
    EXPECT_EQ(payload, (Json{{"name", c.name}, {"error", "cancelled"}})) << c.label;
  }
}

TEST(FailedDownload, TheEarliestReasonIsTold) {
  // label, reason the name was refused, the engine's, what the page is told
  struct Case {
    const char* label;
    const char* early;
    const char* engine;
    const char* told;
  };
  const Case cases[] = {
      {"the claim was refused", "Permission denied", "cancelled", "Permission denied"},
      {"the engine failed", nullptr, "network error", "network error"},
      {"nobody says why", nullptr, nullptr, "the download failed"},
  };
  for (const auto& c : cases) {
    // No claim is passed, so only the choice of reason is tested: the early one, then the
    // engine's, then a fixed text.
    EXPECT_EQ(failed_download(nullptr, c.early, c.engine)["error"], c.told) << c.label;
  }
}

TEST(FinishedDownload, TheEnginesDestinationElseTheClaim) {
  // label, destination, claim, payload
  struct Case {
    const char* label;
    const char* destination;
    const char* claimed;
    Json payload;
  };
  // An empty destination counts as none, so the claim is used. With neither, the three keys are
  // still there, holding empty strings.
  const Case cases[] = {
      {"the destination", "/home/u/Downloads/Book (1).epub", "/home/u/Downloads/Book.epub",
       Json{{"path", "/home/u/Downloads/Book (1).epub"},
            {"name", "Book (1).epub"},
            {"shown", "~/Downloads/Book (1).epub"}}},
      {"no destination", "", "/srv/Book.epub",
       Json{{"path", "/srv/Book.epub"}, {"name", "Book.epub"}, {"shown", "/srv/Book.epub"}}},
      {"neither", nullptr, nullptr, Json{{"path", ""}, {"name", ""}, {"shown", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(finished_download(c.destination, c.claimed, "/home/u"), c.payload) << c.label;
  }
}

}  // namespace
}  // namespace norva::shell
