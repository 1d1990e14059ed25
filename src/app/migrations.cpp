#include "app/migrations.hpp"

namespace norva {

std::vector<shell::Migration> library_migrations() {
  using K = shell::Migration::Kind;
  return {
      {1, "create library/highlights/bookmarks/sessions tables",
       R"sql(CREATE TABLE IF NOT EXISTS library (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  title TEXT,
  author TEXT,
  file_type TEXT,
  size INTEGER DEFAULT 0,
  added_at INTEGER DEFAULT 0,
  last_opened INTEGER DEFAULT 0,
  last_page INTEGER DEFAULT 1,
  total_pages INTEGER DEFAULT 0,
  word_count INTEGER DEFAULT 0,
  cover TEXT,
  folder TEXT,
  subjects TEXT DEFAULT '[]',
  content_hash TEXT,
  needs_reopen INTEGER DEFAULT 0,
  native_fs INTEGER DEFAULT 0,
  from_nrv INTEGER DEFAULT 0,
  nrv_source TEXT,
  gut_id INTEGER
);
CREATE TABLE IF NOT EXISTS highlights (
  id TEXT PRIMARY KEY,
  book_key TEXT NOT NULL,
  text TEXT NOT NULL,
  color TEXT DEFAULT 'yellow',
  page INTEGER DEFAULT 1,
  note TEXT,
  tags TEXT DEFAULT '[]',
  epub_href TEXT,
  ts INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS bookmarks (
  id TEXT PRIMARY KEY,
  book_key TEXT NOT NULL,
  label TEXT,
  page INTEGER DEFAULT 1,
  epub_href TEXT,
  ts INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_key TEXT NOT NULL,
  book_title TEXT,
  date INTEGER NOT NULL,
  duration INTEGER DEFAULT 0,
  start_page INTEGER DEFAULT 1,
  end_page INTEGER DEFAULT 1,
  pages INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_highlights_book ON highlights(book_key);
CREATE INDEX IF NOT EXISTS idx_bookmarks_book ON bookmarks(book_key);
CREATE INDEX IF NOT EXISTS idx_sessions_book ON sessions(book_key);
CREATE INDEX IF NOT EXISTS idx_sessions_date ON sessions(date DESC);
)sql",
       K::Up},
      {2, "add read_status column to library", "ALTER TABLE library ADD COLUMN read_status TEXT;", K::Up},
      {3, "add custom_cover column to library", "ALTER TABLE library ADD COLUMN custom_cover TEXT;", K::Up},
      // The text of each library book for cross-book search, here rather than
      // in the web view's local storage, whose few megabytes it would fill
      // and so crowd out the reader's own marks and settings. A text goes
      // with its book, whichever statement removes the book (a replacing
      // write deletes no row for triggers, as recursive triggers stay off).
      {4, "create full_text table, emptied with its library row",
       R"sql(CREATE TABLE IF NOT EXISTS full_text (
  id TEXT PRIMARY KEY,
  text TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS full_text_follows_library AFTER DELETE ON library
BEGIN
  DELETE FROM full_text WHERE id = old.id;
END;
)sql",
       K::Up},
  };
}

}  // namespace norva
