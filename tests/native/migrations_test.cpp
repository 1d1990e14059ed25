// The library database's migrations, applied the way the SQL service does:
// in order, each once, on a fresh database.
#include "app/migrations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>
#include <string>

namespace norva {
namespace {

// Collects the column names of one table. A table that does not exist yields no rows and so an
// empty set, which the callers see as a missing column.
std::set<std::string> columns_of(sqlite3* db, const std::string& table) {
  std::set<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "PRAGMA table_info(" + table + ")";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return out;
  while (sqlite3_step(stmt) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
  sqlite3_finalize(stmt);
  return out;
}

TEST(Migrations, ApplyInOrderOnAFreshDatabase) {
  auto list = library_migrations();
  ASSERT_FALSE(list.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Starting at 0 forces the first migration to be version 1, and each later one exactly one
  // higher.
  std::int64_t last = 0;
  for (const auto& m : list) {
    EXPECT_EQ(m.version, last + 1) << "versions count up from 1 without a gap";
    EXPECT_EQ(m.kind, shell::Migration::Kind::Up);
    EXPECT_FALSE(m.description.empty());
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, m.sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << m.description << ": " << (error ? error : "");
    // SQLite allocates the message and the caller must free it; on success the pointer is still
    // null, which sqlite3_free ignores.
    sqlite3_free(error);
    last = m.version;
  }
  const auto library = columns_of(db, "library");
  for (const char* column : {"id", "name", "content_hash", "read_status", "custom_cover"}) {
    EXPECT_TRUE(library.count(column)) << column;
  }
  for (const char* table : {"highlights", "bookmarks", "sessions"}) {
    EXPECT_TRUE(columns_of(db, table).count("book_key")) << table;
  }
  sqlite3_close(db);
}

// Runs one statement; answers SQLite's result code.
int run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Reads the first column of the first row. A failed prepare or a missing row gives -1, which no
// real count can equal, so the comparison in the caller fails.
std::int64_t count_of(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return -1;
  const std::int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  return n;
}

// A book's cached text leaves with its record, by any delete; a record
// written again over itself (the page's INSERT OR REPLACE) keeps its text.
TEST(Migrations, ABooksCachedTextGoesWithItsRecordOnly) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  for (const auto& m : library_migrations()) ASSERT_EQ(run(db, m.sql.c_str()), SQLITE_OK) << m.description;
  ASSERT_EQ(run(db,
                "INSERT INTO library (id, name) VALUES ('a', 'a.txt'), ('b', 'b.txt'), ('c', 'c.txt');"
                "INSERT INTO full_text (id, text) VALUES ('a', 'text a'), ('b', 'text b'), ('c', 'text c')"),
            SQLITE_OK);

  struct Step {
    const char* label;
    const char* sql;
    std::int64_t texts_left;
  };
  // The steps share one database and run in this order, so the counts build on each other: 3
  // texts, then 2 without b, then 0. REPLACE removes the old row before it inserts the new one, so
  // cleanup tied to a row's removal could take the text along; the first step guards against that.
  const Step steps[] = {
      {"a record written again keeps its text", "INSERT OR REPLACE INTO library (id, name) VALUES ('a', 'a2.txt')", 3},
      {"one record removed takes its own text only", "DELETE FROM library WHERE id = 'b'", 2},
      {"the library cleared takes every text", "DELETE FROM library", 0},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(run(db, step.sql), SQLITE_OK) << step.label;
    EXPECT_EQ(count_of(db, "SELECT count(*) FROM full_text"), step.texts_left) << step.label;
  }
  sqlite3_close(db);
}

TEST(Migrations, TheDatabaseIsNamedForTheSqlService) { EXPECT_EQ(std::string(kDatabaseName), "sqlite:norva.db"); }

}  // namespace
}  // namespace norva
