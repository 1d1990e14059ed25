#include "shell/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_app.hpp"

namespace norva::shell {
namespace {

namespace fs = std::filesystem;
using norva::testing::list_dir;
using norva::testing::TempDir;

TEST(DownloadFolder, TheDesktopsFolderElseDownloadsInHome) {
  EXPECT_EQ(download_folder("/home/u/Téléchargements", "/home/u"), fs::path("/home/u/Téléchargements"));
  EXPECT_EQ(download_folder(nullptr, "/home/u"), fs::path("/home/u/Downloads"));
  EXPECT_EQ(download_folder("", "/home/u"), fs::path("/home/u/Downloads"));
}

TEST(DownloadName, LastSegmentWithoutControlCharacters) {
  struct Case {
    std::string suggested, name;
  };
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
  EXPECT_LE(out.size(), 255u);
  EXPECT_EQ(out.substr(out.size() - 8), " (3).txt");
  // Every byte of the shortened stem still belongs to a whole "é" or an "x".
  const std::string kept = out.substr(0, out.size() - 8);
  EXPECT_EQ(kept, stem.substr(0, kept.size()));
}

TEST(ClaimDownloadPath, NeverTakesANameThatIsThere) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "Downloads";
  std::string error;
  auto first = claim_download_path(dir, "Book.epub", error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(*first, dir / "Book.epub");
  std::ofstream(*first) << "the first download";
  auto second = claim_download_path(dir, "Book.epub", error);
  auto third = claim_download_path(dir, "Book.epub", error);
  ASSERT_TRUE(second && third) << error;
  EXPECT_EQ(*second, dir / "Book (1).epub");
  EXPECT_EQ(*third, dir / "Book (2).epub");
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"Book (1).epub", "Book (2).epub", "Book.epub"}));
  std::ifstream in(*first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the first download");
}

TEST(ClaimDownloadPath, AFolderThatCannotBeMadeIsTheError) {
  TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  std::string error;
  EXPECT_FALSE(claim_download_path(tmp.path() / "file" / "Downloads", "a.txt", error));
  EXPECT_FALSE(error.empty());
}

TEST(DisplayPath, HomeIsShownAsTilde) {
  EXPECT_EQ(display_path("/home/u/Downloads/a.txt", "/home/u"), "~/Downloads/a.txt");
  EXPECT_EQ(display_path("/home/u/Downloads/a.txt", "/home/u/"), "~/Downloads/a.txt");
  EXPECT_EQ(display_path("/home/user2/a.txt", "/home/u"), "/home/user2/a.txt");
  EXPECT_EQ(display_path("/srv/a.txt", nullptr), "/srv/a.txt");
}

}  // namespace
}  // namespace norva::shell
