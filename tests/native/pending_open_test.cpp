/*
 * Checks how a document named at launch or by a later open event reaches the page. Items are first
 * filtered by extension and turned into absolute paths, then either stored in PendingOpen or
 * emitted at once. Which of the two happens depends on its ready flag: taking the pending file
 * sets it, and a page that starts loading clears it. While the flag is clear there is one slot,
 * and a newer document replaces the one in it.
 */
#include "app/pending_open.hpp"

#include <gtest/gtest.h>

namespace norva {
namespace {

// Only the end of the text counts, dot included: ".pdf" alone passes, while "pdf", "book_pdf" and
// a name with a blank after the extension do not. Web addresses are judged in the same way.
TEST(LooksOpenable, SuffixOfOneOfTheExtensionsInAnyCase) {
  struct Case {
    std::string path;
    bool openable;
  };
  const Case cases[] = {
      {"/home/u/Report.PDF", true},
      {"Book.Epub", true},
      {"Notes.NORVA", true},
      {"shared.nrv", true},
      {"a.azw3", true},
      {"page.HTM", true},
      {"https://example.com/paper.pdf", true},
      {".pdf", true},
      {"book.pdf.zip", false},
      {"pdf", false},
      {".pd", false},
      {"", false},
      {"notes", false},
      {"picture.png", false},
      {"book.pdf ", false},
      {"book_pdf", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_openable(c.path), c.openable) << c.path;
  }
  // Pins the size of the list, so adding or dropping an extension fails here until this test is
  // looked at again.
  EXPECT_EQ(OPENABLE_EXTENSIONS.size(), 15u);
}

// Only file URIs without a host or with localhost, in any case, become paths; another host or
// scheme leaves the text alone. In "a+b%2Bc" the plus stays and %2B turns into one, giving
// "a+b+c". A fragment is dropped and an invalid byte becomes U+FFFD. Relative paths lose "./" and
// doubled slashes but keep "..", so no folder is resolved away. "note:1.pdf" counts as a file
// name, not as a URI.
TEST(NormalizeOpenItem, LocalFileUrisBecomePathsRelativePathsBecomeAbsolute) {
  struct Case {
    std::string item, cwd, text;
  };
  const Case cases[] = {
      {"file:///home/u/My%20Books/a.pdf", "/c", "/home/u/My Books/a.pdf"},
      {"file://localhost/x.pdf", "/c", "/x.pdf"},
      {"FILE://LocalHost/x.pdf", "/c", "/x.pdf"},
      {"file:/single/slash.pdf", "/c", "/single/slash.pdf"},
      {"file:///a+b%2Bc.pdf", "/c", "/a+b+c.pdf"},
      {"file:///x.pdf#page=3", "/c", "/x.pdf"},
      {"file:///bad%FF.pdf", "/c", "/bad\uFFFD.pdf"},
      {"file:///%C3%9Cber.epub", "/c", "/\u00dcber.epub"},
      {"file://server/share/x.pdf", "/c", "file://server/share/x.pdf"},
      {"https://example.com/a%20b.pdf", "/c", "https://example.com/a%20b.pdf"},
      {"/abs/x.pdf", "/c", "/abs/x.pdf"},
      {"a.txt", "/home/u", "/home/u/a.txt"},
      {"./sub//a.txt", "/home/u/", "/home/u/sub/a.txt"},
      {"../up.txt", "/home/u", "/home/u/../up.txt"},
      {"x.pdf", "/", "/x.pdf"},
      {"note:1.pdf", "/c", "/c/note:1.pdf"},
      {"bad\xff.pdf", "/c", "/c/bad\uFFFD.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_open_item(c.item, c.cwd), c.text) << c.item;
  }
}

// The first argument is the program and is skipped. In the first row "notes" has no extension,
// "a.txt" is taken, and "b.pdf" after it is ignored.
TEST(ScanLaunchArgs, FirstOpenableArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> pending;
  };
  const Case cases[] = {
      {{"norva", "notes", "a.txt", "b.pdf"}, "/work/docs/a.txt"},
      {{"norva"}, std::nullopt},
      {{}, std::nullopt},
      {{"norva", "--verbose", "x.png"}, std::nullopt},
      {{"/usr/bin/book.pdf"}, std::nullopt},  // the program itself is never opened
      {{"norva", "file:///tmp/My%20Books/b.EPUB"}, "/tmp/My Books/b.EPUB"},
  };
  for (const auto& c : cases) {
    PendingOpen pending;
    scan_launch_args(pending, c.args, "/work/docs");
    EXPECT_EQ(pending.path, c.pending);
    // Scanning only fills the slot. Were it to set ready as well, later documents would be emitted
    // to a page that has not asked yet.
    EXPECT_FALSE(pending.ready);
  }
}

// Records emits and focus requests in the order they happen.
struct Recorder {
  std::vector<std::string> log;
  // What the emit callback returns; false plays a page that could not be reached.
  bool emit_result = true;
  std::function<bool(const std::string&)> emit() {
    return [this](const std::string& path) {
      log.push_back("emit " + path);
      return emit_result;
    };
  }
  std::function<void()> focus() {
    return [this] { log.push_back("focus"); };
  }
};

// Both documents bring the window forward, but neither is emitted. The second overwrites the
// first, and taking it empties the slot, so another take gives null.
TEST(OnRunEvent, BeforeTheRequestTheLastDocumentWaits) {
  PendingOpen pending;
  Recorder rec;
  on_run_event(pending, {"/a/first.pdf"}, rec.emit(), rec.focus());
  on_run_event(pending, {"/a/second.epub"}, rec.emit(), rec.focus());
  EXPECT_EQ(rec.log, (std::vector<std::string>{"focus", "focus"}));
  EXPECT_EQ(take_pending_open_file(pending), "/a/second.epub");
  EXPECT_TRUE(take_pending_open_file(pending).is_null());
}

TEST(OnRunEvent, WhenReadyEachOpenableDocumentIsEmittedThenFocused) {
  struct Case {
    std::vector<std::string> items;
    bool emit_result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {{"/a/one.pdf", "/a/two.txt"}, true, {"emit /a/one.pdf", "focus", "emit /a/two.txt", "focus"}},
      {{"/a/picture.PNG"}, true, {}},
      {{"/a/x.png", "/a/y.fb2", "/a/z.zip"}, true, {"emit /a/y.fb2", "focus"}},
      {{"/a/lost.pdf"}, false, {"emit /a/lost.pdf", "focus"}},
      {{}, true, {}},
  };
  for (const auto& c : cases) {
    PendingOpen pending;
    // Called for its side effect too: this first take marks the page as ready, which is what makes
    // the events below emit.
    EXPECT_TRUE(take_pending_open_file(pending).is_null());
    Recorder rec;
    rec.emit_result = c.emit_result;
    on_run_event(pending, c.items, rec.emit(), rec.focus());
    // The order matters: emit comes first, then focus, once per document. Items that cannot be
    // opened leave no trace, and a failed emit still focuses.
    EXPECT_EQ(rec.log, c.log);
    EXPECT_FALSE(pending.path.has_value());  // nothing is stored once the page listens
  }
}

// An item that is filtered out must neither focus the window nor clear the slot that the launch
// arguments filled.
TEST(OnRunEvent, NonOpenableDocumentLeavesThePendingOneAlone) {
  PendingOpen pending;
  scan_launch_args(pending, {"norva", "/a/launch.pdf"}, "/");
  Recorder rec;
  on_run_event(pending, {"/a/photo.png"}, rec.emit(), rec.focus());
  EXPECT_TRUE(rec.log.empty());
  EXPECT_EQ(take_pending_open_file(pending), "/a/launch.pdf");
}

TEST(TakePendingOpenFile, HandsOverOnceAndMarksThePageReady) {
  PendingOpen pending;
  EXPECT_TRUE(take_pending_open_file(pending).is_null());
  // Even an empty answer makes the page ready: having asked is what counts, not having received
  // something.
  EXPECT_TRUE(pending.ready);

  PendingOpen launched;
  scan_launch_args(launched, {"norva", "a.txt"}, "/home/u");
  const shell::Json first = take_pending_open_file(launched);
  ASSERT_TRUE(first.is_string());
  EXPECT_EQ(first, "/home/u/a.txt");
  EXPECT_TRUE(take_pending_open_file(launched).is_null());
}

TEST(PageStartedLoading, DocumentDuringAReloadWaitsForTheNewPage) {
  PendingOpen pending;
  take_pending_open_file(pending);
  // Clears ready, so a document that arrives during the reload is stored and not sent to the page
  // that is going away.
  page_started_loading(pending);
  EXPECT_FALSE(pending.ready);

  Recorder rec;
  on_run_event(pending, {"/a/during-reload.pdf"}, rec.emit(), rec.focus());
  EXPECT_EQ(rec.log, std::vector<std::string>{"focus"});
  EXPECT_EQ(take_pending_open_file(pending), "/a/during-reload.pdf");

  on_run_event(pending, {"/a/after.pdf"}, rec.emit(), rec.focus());
  // The log covers both events: the lone "focus" is from the reload, and the emit appears only
  // after the new page has taken its file.
  EXPECT_EQ(rec.log, (std::vector<std::string>{"focus", "emit /a/after.pdf", "focus"}));
}

}  // namespace
}  // namespace norva
