// The SQL service: migrations, value binding, the statements the page may not
// run, and the order of calls.
#include "services/sql.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/migrations.hpp"
#include "fake_app.hpp"
#include "service_test_util.hpp"

namespace norva::services {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::Reply;
using testing::FakeApp;
using testing::list_dir;
using testing::ServiceCaller;
using testing::TempDir;

// The columns in table order, which the tests compare as read by `cid`. The last two come from
// migrations 2 and 3, so they stand at the end. The list also supplies the column names for an
// INSERT, whose values must follow the same order.
const std::vector<std::string> kLibraryColumns = {
    "id",        "name",        "title",      "author", "file_type",   "size",        "added_at",     "last_opened",
    "last_page", "total_pages", "word_count", "cover",  "folder",      "subjects",    "content_hash", "needs_reopen",
    "native_fs", "from_nrv",    "nrv_source", "gut_id", "read_status", "custom_cover"};

// Reads in binary mode so that the contents can be compared byte for byte. A file that cannot be
// opened reads as an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A connection of the test's own to the database file, to look at what the
// service left there (or to prepare a file before the service sees it).
class DirectDb {
 public:
  // sqlite3_open creates a missing file but not a missing folder, so a test that prepares a file
  // before the service has run must create the data folder first.
  explicit DirectDb(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  }
  ~DirectDb() { sqlite3_close(db_); }
  // A copy would close the same handle a second time.
  DirectDb(const DirectDb&) = delete;
  DirectDb& operator=(const DirectDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      // SQLite allocates the message, so it is copied into a string and freed before the throw.
      std::string text = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(text);
    }
  }
  // Every row as an array of values (integers and texts; NULL as null).
  Json rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled and run; use exec for several.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    Json out = Json::array();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Json row = Json::array();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // The type is asked for before the value is read, because SQLite leaves a column's type
        // undefined after a conversion such as the one to text.
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            row.push_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
            break;
          case SQLITE_NULL:
            row.push_back(nullptr);
            break;
          default:
            row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
        }
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // Takes the first column of each row, which has to be text: a null or a number there makes `get`
  // throw.
  std::vector<std::string> names(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : rows(sql)) out.push_back(row[0].get<std::string>());
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class Sql : public ::testing::Test {
 protected:
  Sql() {
    // The folder does not exist yet: loading creates it with its parents.
    app.data_dir = dir.path() / "config" / "norva";
  }

  fs::path db_file() const { return app.data_dir / "norva.db"; }

  // A service for the program's own database, or for `migrations` instead.
  std::unique_ptr<SqlService> make_service(std::vector<shell::Migration> migrations = library_migrations()) {
    return std::make_unique<SqlService>(SqlService::Registry{{kDatabaseName, std::move(migrations)}});
  }

  Reply load(ServiceCaller& c) { return c.call("load", {{"db", kDatabaseName}}); }
  Reply execute(ServiceCaller& c, const std::string& query, Json values = Json::array()) {
    return c.call("execute", {{"db", kDatabaseName}, {"query", query}, {"values", std::move(values)}});
  }
  Reply select(ServiceCaller& c, const std::string& query, Json values = Json::array()) {
    return c.call("select", {{"db", kDatabaseName}, {"query", query}, {"values", std::move(values)}});
  }

  // The service, already holding the loaded database; `tables` are made by
  // a migration after the program's own, as the page cannot make any.
  void load_default(const std::string& tables = "") {
    // The additional migration takes the number after the last one, 5 while the program has four,
    // so it runs when the program's own tables exist. The ASSERT below leaves only this helper,
    // and a test goes on after a failed load.
    auto migrations = library_migrations();
    const auto next = static_cast<std::int64_t>(migrations.size()) + 1;
    if (!tables.empty()) migrations.push_back({next, "test tables", tables, shell::Migration::Kind::Up});
    // The caller holds a reference to the service, so the two are replaced together. After a test
    // has called service.reset(), `caller` must not be used again until this function has run.
    service = make_service(std::move(migrations));
    caller = std::make_unique<ServiceCaller>(*service, &app);
    Reply r = load(*caller);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // Members are destroyed in reverse order: the caller goes before the service it refers to, and
  // the service before the folder with its database file.
  TempDir dir;
  FakeApp app;
  std::unique_ptr<SqlService> service;
  std::unique_ptr<ServiceCaller> caller;
};

TEST_F(Sql, FreshDatabaseGetsTheWholeSchemaAndRecordsEachMigration) {
  auto svc = make_service();
  ServiceCaller c(*svc, &app);
  Reply r = load(c);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), Json(kDatabaseName));
  ASSERT_TRUE(fs::exists(db_file()));

  DirectDb db(db_file());
  // The time of installation differs from run to run, so it is left out here and checked on its
  // own below, where the four rows must each have a time above zero.
  const Json recorded = db.rows("SELECT version, description, success FROM _norva_migrations ORDER BY version");
  EXPECT_EQ(recorded, Json::parse(R"([
    [1, "create library/highlights/bookmarks/sessions tables", 1],
    [2, "add read_status column to library", 1],
    [3, "add custom_cover column to library", 1],
    [4, "create full_text table, emptied with its library row", 1]])"));
  EXPECT_EQ(db.rows("SELECT count(*) FROM _norva_migrations WHERE installed_on > 0"), Json::parse("[[4]]"));

  EXPECT_EQ(db.names("SELECT name FROM pragma_table_info('library') ORDER BY cid"), kLibraryColumns);
  EXPECT_EQ(db.names("SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                     "('library', 'highlights', 'bookmarks', 'sessions') ORDER BY name"),
            (std::vector<std::string>{"bookmarks", "highlights", "library", "sessions"}));
  // The pattern leaves out the indexes that SQLite makes itself for key columns, whose names begin
  // with "sqlite_autoindex_".
  EXPECT_EQ(db.names("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (std::vector<std::string>{"idx_bookmarks_book", "idx_highlights_book", "idx_sessions_book",
                                      "idx_sessions_date"}));
}

TEST_F(Sql, VersionOneDatabaseGetsOnlyTheLaterMigrations) {
  fs::create_directories(app.data_dir);
  {
    DirectDb db(db_file());
    // Builds the file as it would stand after migration 1: that migration's own SQL, then a
    // bookkeeping table with its row and one saved book. The installation time 111 is a marker
    // that no real run would write.
    db.exec(library_migrations().at(0).sql);
    db.exec(
        "CREATE TABLE _norva_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
        "installed_on INTEGER NOT NULL, success INTEGER NOT NULL);"
        "INSERT INTO _norva_migrations VALUES (1, 'create library/highlights/bookmarks/sessions tables', 111, 1);"
        "INSERT INTO library (id, name) VALUES ('b1', 'kept.pdf');");
  }
  auto svc = make_service();
  ServiceCaller c(*svc, &app);
  Reply r = load(c);
  ASSERT_TRUE(r.ok()) << r.error();

  DirectDb db(db_file());
  // The comparison yields 1 where the marker 111 is still in place. Version 1 must keep it, which
  // shows that its row was not written again, while versions 2 to 4 have a time of their own.
  EXPECT_EQ(db.rows("SELECT version, installed_on = 111 FROM _norva_migrations ORDER BY version"),
            Json::parse("[[1, 1], [2, 0], [3, 0], [4, 0]]"));
  EXPECT_EQ(db.names("SELECT name FROM pragma_table_info('library') ORDER BY cid"), kLibraryColumns);
  // The book saved under version 1 survives, and the two columns added later are null in it.
  EXPECT_EQ(db.rows("SELECT id, name, read_status, custom_cover FROM library"),
            Json::parse(R"([["b1", "kept.pdf", null, null]])"));
}

TEST_F(Sql, DatabaseAtTheNewestVersionIsLeftAsItIs) {
  {
    auto first = make_service();
    ServiceCaller c(*first, &app);
    ASSERT_TRUE(load(c).ok());
  }
  Json before;
  {
    DirectDb db(db_file());
    before = db.rows("SELECT * FROM _norva_migrations ORDER BY version");
  }
  // A second start: re-running migration 2 or 3 would fail on the existing
  // column, so a successful load also shows that nothing ran.
  auto second = make_service();
  ServiceCaller c(*second, &app);
  Reply r = load(c);
  ASSERT_TRUE(r.ok()) << r.error();
  DirectDb db(db_file());
  EXPECT_EQ(db.rows("SELECT * FROM _norva_migrations ORDER BY version"), before);
  // Keeps the comparison above from passing on two empty results: each migration must have been
  // recorded by the first start.
  EXPECT_EQ(before.size(), library_migrations().size());
}

TEST_F(Sql, FailingMigrationLeavesNeitherSchemaNorBookkeeping) {
  using K = shell::Migration::Kind;
  // The second migration creates a table and then fails, so its first half has already run when
  // the error comes. Undoing it takes a transaction around the whole migration. The third would
  // succeed on its own and must not be reached.
  std::vector<shell::Migration> migrations = {
      {1, "first", "CREATE TABLE first_table (x);", K::Up},
      {2, "second", "CREATE TABLE half_table (y); INSERT INTO nowhere VALUES (1);", K::Up},
      {3, "third", "CREATE TABLE third_table (z);", K::Up},
  };
  auto svc = make_service(migrations);
  ServiceCaller c(*svc, &app);
  Reply r = load(c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no such table: nowhere");

  // The database is not kept open after a failed load.
  Reply s = select(c, "SELECT 1");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "database sqlite:norva.db is not loaded");

  DirectDb db(db_file());
  // The first migration stays, with its bookkeeping row, so a failure undoes only the migration it
  // happened in and not the ones completed before it.
  EXPECT_EQ(db.rows("SELECT version, description FROM _norva_migrations"), Json::parse(R"([[1, "first"]])"));
  // An underscore in LIKE stands for any character, so it is escaped here to mean itself. The
  // condition leaves out names that begin with one, such as _norva_migrations.
  EXPECT_EQ(db.names("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_%' ESCAPE '\\' "
                     "ORDER BY name"),
            std::vector<std::string>{"first_table"});
}

TEST_F(Sql, MigrationsRunInVersionOrderWhateverTheListOrder) {
  using K = shell::Migration::Kind;
  auto svc = make_service({
      {2, "second", "ALTER TABLE t ADD COLUMN b;", K::Up},
      {1, "first", "CREATE TABLE t (a);", K::Up},
  });
  ServiceCaller c(*svc, &app);
  // Run as listed, the ALTER would come before its table exists and the load would fail. Success
  // therefore shows that the versions were put in order first.
  Reply r = load(c);
  ASSERT_TRUE(r.ok()) << r.error();
  DirectDb db(db_file());
  EXPECT_EQ(db.names("SELECT name FROM pragma_table_info('t') ORDER BY cid"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Sql, ValuesAreBoundAndReadBackExactly) {
  // Column x is declared without a type, so SQLite stores each value in the form in which it was
  // bound. With a declared type it could convert some of them, and typeof would tell nothing about
  // the binding.
  load_default("CREATE TABLE v (id INTEGER PRIMARY KEY, x);");

  const auto max = std::numeric_limits<std::int64_t>::max();
  const auto min = std::numeric_limits<std::int64_t>::min();
  // This is 9007199254740993, the first whole number that a double cannot hold. A path through a
  // double anywhere would bring back 9007199254740992.
  const std::int64_t beyond_double = (std::int64_t{1} << 53) + 1;
  struct Case {
    const char* what;
    Json in;
    Json out;
    const char* type;
  };
  // Each case gives the value sent, the value expected back and the storage class SQLite reports.
  // Some change on the way: booleans come back as 1 and 0, an unsigned number above the int64
  // range becomes a real, and objects and arrays are stored as their JSON text.
  const Case cases[] = {
      {"null", nullptr, nullptr, "null"},
      {"true", true, 1, "integer"},
      {"false", false, 0, "integer"},
      {"int64 max", max, max, "integer"},
      {"int64 min", min, min, "integer"},
      {"2^53 + 1", beyond_double, beyond_double, "integer"},
      {"unsigned 2^53 + 1", static_cast<std::uint64_t>(beyond_double), beyond_double, "integer"},
      {"beyond int64", std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0, "real"},
      {"double", 3.141592653589793, 3.141592653589793, "real"},
      {"negative double", -0.5, -0.5, "real"},
      {"unicode text", "Grüße, 世界 🙂", "Grüße, 世界 🙂", "text"},
      {"empty text", "", "", "text"},
      {"text with NUL", std::string("a\0b", 3), std::string("a\0b", 3), "text"},
      {"blob", Json::binary({0, 1, 254, 255}), Json::binary({0, 1, 254, 255}), "blob"},
      {"empty blob", Json::binary({}), Json::binary({}), "blob"},
      {"object as JSON text", Json{{"a", 1}}, R"({"a":1})", "text"},
      {"array as JSON text", Json::array({1, "x"}), R"([1,"x"])", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply w = execute(*caller, "INSERT INTO v (x) VALUES (?)", Json::array({c.in}));
    ASSERT_TRUE(w.ok()) << w.error();
    // The row is found again by the id the insert answered, so each case reads its own row and not
    // one left by an earlier case.
    const auto id = w.value()["lastInsertId"].get<std::int64_t>();
    Reply r = select(*caller, "SELECT x, typeof(x) AS t FROM v WHERE id = ?", Json::array({id}));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r.value().size(), 1u);
    const Json& row = r.value()[0];
    EXPECT_EQ(row["t"], c.type);
    EXPECT_EQ(row["x"], c.out) << row["x"].dump();
    // Json treats 1 and 1.0 as equal, and compares an integer with a double as doubles, so a
    // rounded 2^53 + 1 could pass the check above. Comparing the types rules that out.
    EXPECT_EQ(row["x"].type(), c.out.type());
    if (c.out.is_number_integer()) {
      EXPECT_EQ(row["x"].get<std::int64_t>(), c.out.get<std::int64_t>());
    }
  }
}

TEST_F(Sql, PageRecordStatementsWorkAndHostileTextStaysData) {
  load_default();
  const std::string hostile = "x'); DROP TABLE library; --";
  // One value per column, in the order of kLibraryColumns; the size check below catches a column
  // added to one list and not the other. The hostile text is used twice, as `id` and as `title`,
  // so it passes through a key as well as an ordinary column.
  Json values = Json::array({hostile,   "a.pdf", hostile, nullptr,   "pdf",
                             1200,      1,       2,       7,         30,
                             500,       nullptr, nullptr, "[\"x\"]", "0123456789abcdef",
                             0,         1,       0,       nullptr,   42,
                             "reading", nullptr});
  ASSERT_EQ(values.size(), kLibraryColumns.size());
  // Builds "INSERT OR REPLACE INTO library (id, name, ...) VALUES (?, ?, ...)". The first
  // placeholder is part of the fixed text, so the second loop starts at 1 and adds the other 21.
  // Only the constant column names enter the SQL text; the values are bound.
  std::string put = "INSERT OR REPLACE INTO library (";
  for (std::size_t i = 0; i < kLibraryColumns.size(); ++i) put += (i ? ", " : "") + kLibraryColumns[i];
  put += ") VALUES (?";
  for (std::size_t i = 1; i < kLibraryColumns.size(); ++i) put += ", ?";
  put += ")";
  Reply w = execute(*caller, put, values);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w.value()["rowsAffected"], 1);

  Reply r = select(*caller, "SELECT * FROM library WHERE id = ?", Json::array({hostile}));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r.value().size(), 1u);
  const Json& row = r.value()[0];
  ASSERT_EQ(row.size(), kLibraryColumns.size());
  for (std::size_t i = 0; i < kLibraryColumns.size(); ++i) {
    EXPECT_EQ(row[kLibraryColumns[i]], values[i]) << kLibraryColumns[i];
  }

  Reply all = select(*caller, "SELECT id FROM library ORDER BY last_opened DESC");
  ASSERT_TRUE(all.ok()) << all.error();
  // The table is still there and its one row carries the hostile text unchanged, so the DROP
  // inside it was never read as SQL.
  EXPECT_EQ(all.value(), Json::parse(R"([{"id": "x'); DROP TABLE library; --"}])"));
  Reply del = execute(*caller, "DELETE FROM library WHERE id = ?", Json::array({hostile}));
  ASSERT_TRUE(del.ok()) << del.error();
  EXPECT_EQ(del.value()["rowsAffected"], 1);
}

TEST_F(Sql, StatementsThatReachOtherFilesOrNativeCodeAreRefused) {
  load_default();
  ASSERT_TRUE(execute(*caller, "INSERT INTO library (id, name) VALUES ('b1', 'kept.pdf')").ok());
  // Lies beside the data folder and not in it, so its existence would show that a statement had
  // reached a file other than the service's own.
  const fs::path other = dir.path() / "other.db";
  struct Case {
    const char* op;
    std::string query;
    Json values;
  };
  // The spellings vary on purpose: lower case, a comment between the words, a path that is a bound
  // value, and a refused statement behind a harmless one. A check that looked only at how the text
  // begins would let some of them through.
  const Case cases[] = {
      {"execute", "ATTACH DATABASE '" + other.string() + "' AS other", Json::array()},
      {"execute", "ATTACH ? AS other", Json::array({other.string()})},
      {"execute", "attach ':memory:' as m", Json::array()},
      {"execute", "DETACH DATABASE main", Json::array()},
      {"execute", "VACUUM INTO '" + other.string() + "'", Json::array()},
      {"execute", "vacuum /* a comment */ main\n  into ?", Json::array({other.string()})},
      {"execute", "SELECT 1; VACUUM INTO '" + other.string() + "'", Json::array()},
      {"execute", "SELECT load_extension('x')", Json::array()},
      {"select", "SELECT LOAD_EXTENSION('x', 'entry')", Json::array()},
      {"select", "SELECT name FROM library WHERE load_extension(name) IS NULL", Json::array()},
      // A pointer into the host, and the call table a full-text table jumps to.
      {"select", "SELECT hex(fts3_tokenizer('simple'))", Json::array()},
      {"execute", "SELECT fts3_tokenizer('x', X'4142434445464748')", Json::array()},
      {"select", "select Fts3_Tokenizer(?)", Json::array({"porter"})},
      // With a writable schema one UPDATE makes the file unreadable for good.
      {"execute", "PRAGMA writable_schema = ON", Json::array()},
      {"execute", "PRAGMA main.writable_schema = 1; UPDATE sqlite_master SET sql = 'garbage' WHERE name = 'library'",
       Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = caller->call(c.op, {{"db", kDatabaseName}, {"query", c.query}, {"values", c.values}});
    ASSERT_FALSE(r.ok());
    // "not authorized" when refused while compiling, "authorization denied"
    // when VACUUM INTO reaches its hidden ATTACH while running.
    EXPECT_NE(r.error().find("authori"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(other));
  }
  for (const char* name : {"other", "m"}) {
    // An attached database would answer this count under its name. The "no such table" error shows
    // that neither ATTACH left anything behind on the connection.
    Reply attached = select(*caller, std::string("SELECT count(*) FROM ") + name + ".sqlite_schema");
    ASSERT_FALSE(attached.ok()) << name;
    EXPECT_NE(attached.error().find("no such table"), std::string::npos) << attached.error();
  }
  Reply intact = select(*caller, "SELECT id, name FROM library");
  ASSERT_TRUE(intact.ok()) << intact.error();
  EXPECT_EQ(intact.value(), Json::parse(R"([{"id": "b1", "name": "kept.pdf"}])"));
  // Nor through a view or a trigger, which run when used.
  for (const std::string query : {
           "CREATE VIEW v AS SELECT fts3_tokenizer('simple') AS p; SELECT p FROM v",
           "CREATE TABLE log (x); CREATE TRIGGER tr AFTER INSERT ON log BEGIN "
           "SELECT fts3_tokenizer('x', X'4142434445464748'); END; INSERT INTO log VALUES (1)",
       }) {
    SCOPED_TRACE(query);
    Reply r = select(*caller, query);
    ASSERT_FALSE(r.ok());
    // Either the creation is refused or the later use is, and SQLite words the two differently:
    // "unsafe use" is what it says of a function that may not be called from a view or trigger.
    // Both count as a refusal.
    EXPECT_TRUE(r.error().find("authori") != std::string::npos || r.error().find("unsafe use") != std::string::npos)
        << r.error();
  }
  // Compacting the database in place uses a private temporary attachment and
  // stays possible.
  Reply vacuum = execute(*caller, "VACUUM");
  EXPECT_TRUE(vacuum.ok()) << vacuum.error();
}

TEST_F(Sql, ThePageWritesRowsButNeverChangesTheSchema) {
  load_default();
  ASSERT_TRUE(execute(*caller, "INSERT INTO library (id, name) VALUES ('b1', 'kept.pdf')").ok());
  const std::string schema = "SELECT type, name, sql FROM sqlite_schema ORDER BY name";
  // The DirectDb is a temporary and closes at the end of this statement, so the test holds no
  // second connection open while the service works.
  const Json before = DirectDb(db_file()).rows(schema);
  // Covers changes to main and temporary schema objects, settings, transaction control and the
  // bookkeeping tables. The last entry starts with a permitted UPDATE, so a call must also be
  // refused for what comes after its first statement.
  const char* refused[] = {
      "DROP TABLE library",
      "DROP TABLE IF EXISTS highlights",
      "ALTER TABLE library ADD COLUMN extra TEXT",
      "ALTER TABLE library RENAME TO old_library",
      "ALTER TABLE library RENAME COLUMN title TO heading",
      "ALTER TABLE library DROP COLUMN folder",
      "CREATE TABLE extra (x)",
      "CREATE TABLE IF NOT EXISTS copy AS SELECT * FROM library",
      "CREATE TEMP TABLE scratch (x)",
      // A temporary table of a main table's name would stand in for it.
      "CREATE TEMP TABLE library (id TEXT)",
      "CREATE TEMP VIEW library_batch AS SELECT * FROM library",
      "CREATE VIEW shelf AS SELECT id FROM library",
      "CREATE INDEX by_title ON library (title)",
      "DROP INDEX idx_sessions_date",
      "CREATE TRIGGER wipe AFTER UPDATE ON library BEGIN DELETE FROM library; END",
      "CREATE TEMP TRIGGER wipe AFTER INSERT ON library BEGIN DELETE FROM library; END",
      "CREATE VIRTUAL TABLE words USING fts4(body)",
      "ANALYZE",
      "REINDEX library",
      "PRAGMA user_version = 7",
      "PRAGMA journal_mode = OFF",
      "PRAGMA main.writable_schema = 1",
      "BEGIN; DELETE FROM library",
      "SAVEPOINT before_wipe",
      // The migrations' bookkeeping: a version taken off it would run again
      // at the next start and fail there.
      "DELETE FROM _norva_migrations WHERE version = 3",
      "UPDATE _norva_migrations SET success = 0",
      "INSERT INTO sqlite_sequence (name, seq) VALUES ('sessions', 99)",
      "UPDATE library SET title = 'x'; DROP TABLE library",
  };
  for (const char* query : refused) {
    SCOPED_TRACE(query);
    Reply r = execute(*caller, query);
    ASSERT_FALSE(r.ok());
    // Asks for the authorizer's wording and not just for a failure. A statement that failed for
    // another reason, such as a syntax error, would otherwise look refused.
    EXPECT_NE(r.error().find("not authorized"), std::string::npos) << r.error();
  }
  // Compares the stored SQL of each object as well as its name, so a renamed or added column would
  // show up too.
  EXPECT_EQ(DirectDb(db_file()).rows(schema), before);

  // A batch of rows staged in a scratch table of the connection's own.
  const std::string staged =
      "CREATE TEMP TABLE IF NOT EXISTS library_batch AS SELECT * FROM main.library WHERE 0;"
      "INSERT INTO temp.library_batch (id, name) VALUES ('b2', 'staged.pdf');"
      "INSERT OR REPLACE INTO main.library (id, name) SELECT id, name FROM temp.library_batch;"
      "DELETE FROM temp.library_batch";
  // Rows of every table the migrations made are the page's to read and write.
  const char* allowed[] = {
      "UPDATE library SET title = 'Kept' WHERE id = 'b1'",
      "INSERT INTO highlights (id, book_key, text) VALUES ('h1', 'k', 'a passage')",
      "INSERT INTO sessions (book_key, date) VALUES ('k', 1)",
      "DELETE FROM sessions WHERE book_key = 'k'",
      "INSERT OR REPLACE INTO bookmarks (id, book_key) VALUES ('m1', 'k')",
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3) SELECT sum(i) FROM n",
      "SELECT name FROM sqlite_schema WHERE type = 'table'",
      "PRAGMA table_info(library)",
      "PRAGMA index_list(sessions)",
      staged.c_str(),
      "SELECT value FROM json_each('[1, 2]')",
  };
  for (const char* query : allowed) {
    Reply r = execute(*caller, query);
    EXPECT_TRUE(r.ok()) << query << ": " << r.error();
  }
  // b1 has its new title from the first allowed statement, and its presence shows that no refused
  // DELETE emptied the table. b2 came through the staged batch, which copied only `id` and `name`,
  // so its title is null.
  EXPECT_EQ(select(*caller, "SELECT id, title FROM library ORDER BY id").value(),
            Json::parse(R"([{"id": "b1", "title": "Kept"}, {"id": "b2", "title": null}])"));
  // SQLite itself keeps every statement from writing the schema tables.
  for (const char* query : {"INSERT INTO sqlite_temp_master (type, name) VALUES ('table', 'x')",
                            "UPDATE sqlite_master SET sql = 'CREATE TABLE library (x)' WHERE name = 'library'"}) {
    EXPECT_FALSE(execute(*caller, query).ok()) << query;
  }
}

TEST_F(Sql, AMissingOrDamagedTableIsMadeAgainAtLoadTouchingNothingElse) {
  const struct Case {
    const char* what;
    const char* damage;  // done to the file between two loads
    const char* told;    // what the log line says
    bool rows_kept;      // whether the book saved before is still there
  } cases[] = {
      {"dropped", "DROP TABLE library", "library was missing", false},
      {"a view in its place", "DROP TABLE library; CREATE VIEW library AS SELECT 'v1' AS id", "library was a view",
       false},
      {"without some columns", "ALTER TABLE library DROP COLUMN custom_cover; ALTER TABLE library DROP COLUMN folder",
       "lacked its columns folder, custom_cover", true},
      {"with a trigger planted on it", "CREATE TRIGGER wipe AFTER INSERT ON library BEGIN DELETE FROM library; END",
       "dropped the trigger wipe", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty folder, so the damage of one case cannot reach the next.
    fs::remove_all(app.data_dir);
    load_default();
    ASSERT_TRUE(execute(*caller, "INSERT INTO library (id, name, title) VALUES ('b1', 'kept.pdf', 'Kept')").ok());
    ASSERT_TRUE(execute(*caller, "INSERT INTO highlights (id, book_key, text) VALUES ('h1', 'k', 'a passage')").ok());
    // Closes the service's connection before the file is damaged, as if the program had ended
    // between the two loads.
    service.reset();
    Json bookkeeping;
    {
      DirectDb db(db_file());
      db.exec(c.damage);
      // Read after the damage, and still listing each migration as done. Running the missing
      // migrations would therefore not bring the table back; the load has to compare the tables
      // themselves, and the repair must leave these rows as they are.
      bookkeeping = db.rows("SELECT * FROM _norva_migrations ORDER BY version");
    }

    ::testing::internal::CaptureStderr();
    // The second start, which makes the repair. Standard error is captured only around this load,
    // so the text searched below comes from it and not from the damage or the first start.
    load_default();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.told), std::string::npos) << log;
    EXPECT_NE(log.find("norva.db"), std::string::npos) << log;
    // The page's next ordinary save works, and sets off nothing planted.
    Reply saved = execute(*caller, "INSERT INTO library (id, name) VALUES ('b2', 'new.pdf')");
    // In the trigger case this insert would have set off `wipe` and emptied the table, so the rows
    // counted below depend on the trigger being gone.
    ASSERT_TRUE(saved.ok()) << saved.error();

    DirectDb db(db_file());
    // Order counts as well as presence. `folder` was dropped from the middle of the table, and
    // adding it back with ALTER TABLE would put it at the end, so the repair must restore its old
    // place.
    EXPECT_EQ(db.names("SELECT name FROM pragma_table_info('library') ORDER BY cid"), kLibraryColumns);
    Json books = Json::parse(R"([["b2", "new.pdf", null]])");
    // b1 goes in front because the query sorts by id. Where the table itself was dropped its rows
    // are lost, and only the book saved after the repair is expected.
    if (c.rows_kept) books.insert(books.begin(), Json::parse(R"(["b1", "kept.pdf", "Kept"])"));
    EXPECT_EQ(db.rows("SELECT id, name, title FROM library ORDER BY id"), books);
    // The passage was saved before the damage and must survive in each case, including those in
    // which the library table is made anew.
    EXPECT_EQ(db.rows("SELECT id, text FROM highlights"), Json::parse(R"([["h1", "a passage"]])"));
    EXPECT_EQ(db.rows("SELECT * FROM _norva_migrations ORDER BY version"), bookkeeping);
    // The app's own trigger is there again, alone.
    EXPECT_EQ(db.names("SELECT name FROM sqlite_schema WHERE type = 'trigger'"),
              (std::vector<std::string>{"full_text_follows_library"}));
  }
}

TEST_F(Sql, ASoundDatabaseIsLeftAsItIsAndNothingIsLogged) {
  load_default();
  ASSERT_TRUE(execute(*caller, "INSERT INTO library (id, name) VALUES ('b1', 'kept.pdf')").ok());
  service.reset();
  const std::string schema = "SELECT type, name, sql FROM sqlite_schema ORDER BY name";
  const Json before = DirectDb(db_file()).rows(schema);
  ::testing::internal::CaptureStderr();
  load_default();
  // An empty log means that the load found nothing to repair. The schema comparison below confirms
  // it from the file.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(DirectDb(db_file()).rows(schema), before);
}

TEST_F(Sql, WritesThatCorruptTheFileFromSqlAreRefused) {
  // Full-text tables keep their index in ordinary-looking tables whose
  // contents the engine trusts; crafted rows there reach its parser.
  const std::string notes = "CREATE VIRTUAL TABLE notes USING fts4(body);";
  load_default(notes);
  ASSERT_TRUE(execute(*caller, "INSERT INTO library (id, name) VALUES ('b1', 'kept.pdf')").ok());
  ASSERT_TRUE(execute(*caller, "INSERT INTO notes (body) VALUES ('a few words')").ok());
  // The first three aim at tables the full-text engine keeps for `notes`, the last at the schema
  // itself. Only failure is asked for, not a particular message.
  const char* refused[] = {
      "INSERT INTO notes_segdir VALUES (0, 1, 0, 0, '0 0', X'00ffffffff0f')",
      "UPDATE notes_segments SET block = X'ffffffffffffffff'",
      "DELETE FROM notes_content",
      "UPDATE sqlite_master SET sql = 'garbage' WHERE name = 'library'",
  };
  for (const char* query : refused) {
    SCOPED_TRACE(query);
    Reply r = execute(*caller, query);
    EXPECT_FALSE(r.ok());
  }
  // A changed schema version would make the engine trust a schema it has
  // not read; the setting is refused.
  const Json version = DirectDb(db_file()).rows("PRAGMA schema_version");
  EXPECT_FALSE(execute(*caller, "PRAGMA schema_version = 12345").ok());
  EXPECT_EQ(DirectDb(db_file()).rows("PRAGMA schema_version"), version);
  // The connection is still sound, and so is the file for the next start.
  Reply words = select(*caller, "SELECT body FROM notes WHERE notes MATCH 'words'");
  ASSERT_TRUE(words.ok()) << words.error();
  EXPECT_EQ(words.value(), Json::parse(R"([{"body": "a few words"}])"));
  service.reset();
  // Gives the same additional migration again, so the migration list matches what the file already
  // records.
  load_default(notes);
  Reply intact = select(*caller, "SELECT id, name FROM library");
  ASSERT_TRUE(intact.ok()) << intact.error();
  EXPECT_EQ(intact.value(), Json::parse(R"([{"id": "b1", "name": "kept.pdf"}])"));
}

TEST_F(Sql, ADamagedDatabaseFileIsRefusedAndLeftExactlyAsItWas) {
  // A real library file of a few hundred pages to damage in several ways.
  const auto real_library = [this] {
    fs::create_directories(app.data_dir);
    DirectDb db(db_file());
    // Uses the table as migration 1 makes it and fills it with 2000 books. Each cover is 400
    // characters, the hex form of 200 random bytes, so the covers alone take about 800,000 bytes,
    // or some 195 pages of 4096.
    db.exec(library_migrations().at(0).sql);
    db.exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 2000) "
        "INSERT INTO library (id, name, cover) SELECT 'b' || x, 'n' || x, hex(randomblob(200)) FROM n");
  };
  const auto overwrite = [this](std::uintmax_t at, const std::string& bytes) {
    // Opening for reading as well as writing keeps the file's contents; opening for writing alone
    // would empty it first.
    std::fstream f(db_file(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  const struct {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"text that is no database",
       [&] {
         fs::create_directories(app.data_dir);
         std::ofstream(db_file(), std::ios::binary) << "These are my notes, not a database.\n";
       }},
      {"a database cut short",
       [&] {
         real_library();
         // The header still describes the full file, while two thirds of the pages are gone.
         fs::resize_file(db_file(), fs::file_size(db_file()) / 3);
       }},
      {"pages of a database overwritten",
       [&] {
         real_library();
         // Starts at byte 204800 and covers 8192 bytes, two pages in the middle of the data. The
         // header stays valid, so the damage is not visible from the start of the file.
         overwrite(std::uintmax_t{50} * 4096, std::string(std::size_t{2} * 4096, '\xA5'));
       }},
      {"a header with a wrong page size",
       [&] {
         real_library();
         // In SQLite's file format the two bytes at offset 16 hold the page size. These give 291,
         // which is not a power of two and so is no valid size.
         overwrite(16, std::string("\x01\x23", 2));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app.data_dir);
    c.damage();
    const std::string before = read_bytes(db_file());
    // The second attempt, with a new service, must fail in the same way. If the first had altered
    // or replaced the file, the second could succeed on a new, empty library.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto svc = make_service();
      ServiceCaller call(*svc, &app);
      Reply r = load(call);
      ASSERT_FALSE(r.ok());
      // Which of the two texts appears depends on where SQLite meets the damage, so either is
      // accepted. The rest of the message must match.
      EXPECT_TRUE(r.error() == "norva.db is damaged (file is not a database); it was left untouched" ||
                  r.error() == "norva.db is damaged (database disk image is malformed); it was left untouched")
          << r.error();
      Reply s = execute(call, "INSERT INTO library (id, name) VALUES ('new', 'x')");
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), "database sqlite:norva.db is not loaded");
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
    EXPECT_TRUE(read_bytes(db_file()) == before);
    // Nothing may be left beside the file either, such as a journal or a copy.
    EXPECT_EQ(list_dir(app.data_dir), std::vector<std::string>{"norva.db"});
  }
}

TEST_F(Sql, AnEmptyFileIsANewDatabase) {
  fs::create_directories(app.data_dir);
  // Opening the stream is enough to create a file of zero length. SQLite reads such a file as a
  // new database, unlike the text file in the test before, so the load must go through and build
  // the schema.
  std::ofstream(db_file(), std::ios::binary).flush();
  load_default();
  Reply r = select(*caller, "SELECT count(*) AS n FROM library");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), Json::parse(R"([{"n": 0}])"));
}

TEST_F(Sql, ExecuteAnswersRowsAffectedAndLastInsertId) {
  load_default("CREATE TABLE t (id INTEGER PRIMARY KEY, x);");
  struct Step {
    std::string query;
    Json values;
    std::int64_t rows;
    std::int64_t last_id;
  };
  // The steps run in order on one table, so each builds on those before. The three-row insert
  // makes ids 2 to 4, and the update of ids above 2 then changes two rows. The explicit id 10 is
  // followed by 11. After id 1 is deleted, ids 2, 3, 4, 10 and 11 remain, hence five rows at the
  // end. The last id keeps its value through updates and deletes, and is 0 before the page's first
  // insert.
  const Step steps[] = {
      {"SELECT x FROM t", Json::array(), 0, 0},
      {"INSERT INTO t (x) VALUES (?)", Json::array({"a"}), 1, 1},
      {"INSERT INTO t (x) VALUES (?), (?), (?)", Json::array({"b", "c", "d"}), 3, 4},
      {"UPDATE t SET x = x || '!' WHERE id > ?", Json::array({2}), 2, 4},
      {"UPDATE t SET x = 'none' WHERE id > 100", Json::array(), 0, 4},
      {"INSERT INTO t (id, x) VALUES (?, 'e'); INSERT INTO t (x) VALUES ('f');", Json::array({10}), 2, 11},
      // A statement that changes no rows does not count the one before twice.
      {"DELETE FROM t WHERE id = ?; SELECT count(*) FROM t;", Json::array({1}), 1, 11},
      {"DELETE FROM t", Json::array(), 5, 11},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.query);
    Reply r = execute(*caller, s.query, s.values);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (Json{{"rowsAffected", s.rows}, {"lastInsertId", s.last_id}}));
  }
}

TEST_F(Sql, SelectAnswersTheRowsOfTheLastQuery) {
  load_default("CREATE TABLE t (id INTEGER PRIMARY KEY, x);");
  struct Case {
    std::string query;
    Json values;
    Json rows;
  };
  // The cases share one table and run in order. Comments and empty statements after the last query
  // do not count as a query, so the rows before them are still answered. When the last statement
  // yields no rows, the answer is an empty array, as for the UPDATE. In the second case the values
  // belong to the INSERT and the rows to the SELECT.
  const Case cases[] = {
      {"SELECT x FROM t", Json::array(), Json::array()},
      {"INSERT INTO t (x) VALUES (?), (?); SELECT id, x FROM t ORDER BY id", Json::array({"a", "b"}),
       Json::parse(R"([{"id": 1, "x": "a"}, {"id": 2, "x": "b"}])")},
      {"SELECT 1 AS one; SELECT 2 AS two; -- trailing comment", Json::array(), Json::parse(R"([{"two": 2}])")},
      {"SELECT x FROM t WHERE id = ?; /* done */ ;", Json::array({2}), Json::parse(R"([{"x": "b"}])")},
      {"UPDATE t SET x = 'c' WHERE id = 1", Json::array(), Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = select(*caller, c.query, c.values);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.rows);
  }
}

TEST_F(Sql, CallsThatCannotRunAnswerAFailure) {
  auto svc = make_service();
  ServiceCaller c(*svc, &app);
  struct Case {
    const char* what;
    const char* op;
    Json args;
    std::string error;  // empty: any failure
  };
  // These run before any load. The unregistered name gets its own message, so a caller can tell a
  // database it has yet to load from one the service does not know.
  const Case before_load[] = {
      {"select before load",
       "select",
       {{"db", kDatabaseName}, {"query", "SELECT 1"}},
       "database sqlite:norva.db is not loaded"},
      {"execute before load",
       "execute",
       {{"db", kDatabaseName}, {"query", "SELECT 1"}},
       "database sqlite:norva.db is not loaded"},
      {"unregistered database", "load", {{"db", "sqlite:other.db"}}, "database sqlite:other.db is not registered"},
      {"unregistered select",
       "select",
       {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}},
       "database sqlite:other.db is not registered"},
      {"no database name", "load", Json::object(), ""},
  };
  for (const auto& k : before_load) {
    SCOPED_TRACE(k.what);
    // ServiceCaller does not catch exceptions, so bad arguments have to arrive here as a failed
    // reply; a throw out of the service would fail the test.
    Reply r = c.call(k.op, k.args);
    ASSERT_FALSE(r.ok());
    if (!k.error.empty()) {
      EXPECT_EQ(r.error(), k.error);
    }
  }
  // Refusing the unregistered name must come before the file is opened, as opening would create
  // it.
  EXPECT_FALSE(fs::exists(app.data_dir / "other.db"));

  ASSERT_TRUE(load(c).ok());
  // Most of these name no `values`, and the errors are still about the table or the syntax, so the
  // list may be left out. When it is given, its length must match the placeholders exactly, in
  // either direction.
  const Case loaded[] = {
      {"unknown table",
       "select",
       {{"db", kDatabaseName}, {"query", "SELECT * FROM nowhere"}},
       "no such table: nowhere"},
      {"syntax", "execute", {{"db", kDatabaseName}, {"query", "SELEC 1"}}, "near \"SELEC\": syntax error"},
      {"too few values",
       "select",
       {{"db", kDatabaseName}, {"query", "SELECT ?, ?"}, {"values", Json::array({1})}},
       "the query takes 2 values, 1 were given"},
      {"too many values",
       "select",
       {{"db", kDatabaseName}, {"query", "SELECT ?"}, {"values", Json::array({1, 2})}},
       "the query takes 1 values, 2 were given"},
      {"values not an array", "select", {{"db", kDatabaseName}, {"query", "SELECT ?"}, {"values", "1"}}, ""},
      {"no query", "execute", {{"db", kDatabaseName}}, ""},
      {"unknown operation", "drop", {{"db", kDatabaseName}}, ""},
  };
  for (const auto& k : loaded) {
    SCOPED_TRACE(k.what);
    Reply r = c.call(k.op, k.args);
    ASSERT_FALSE(r.ok());
    if (!k.error.empty()) {
      EXPECT_EQ(r.error(), k.error);
    }
  }
}

TEST_F(Sql, CloseThenLoadReopensTheSameFile) {
  load_default();
  ASSERT_TRUE(execute(*caller, "INSERT INTO library (id, name) VALUES ('b1', 'a.pdf')").ok());
  Reply closed = caller->call("close", {{"db", kDatabaseName}});
  ASSERT_TRUE(closed.ok()) << closed.error();
  EXPECT_EQ(closed.value(), true);
  // After closing, the service answers as it did before the first load; a query does not open the
  // database again by itself.
  Reply after = select(*caller, "SELECT id FROM library");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "database sqlite:norva.db is not loaded");

  // The same service object loads the file a second time, and the row written before the close is
  // there.
  ASSERT_TRUE(load(*caller).ok());
  Reply again = select(*caller, "SELECT id FROM library");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), Json::parse(R"([{"id": "b1"}])"));
}

TEST_F(Sql, CallsRunInTheOrderTheyWereIssued) {
  auto migrations = library_migrations();
  const auto next = static_cast<std::int64_t>(migrations.size()) + 1;
  migrations.push_back({next, "a table", "CREATE TABLE seq (id INTEGER PRIMARY KEY, n);", shell::Migration::Kind::Up});
  auto svc = make_service(std::move(migrations));
  ServiceCaller c(*svc, &app);
  // Nothing is awaited until the end: the load and every insert are queued
  // behind one another.
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  replies.push_back(c.send("load", {{"db", kDatabaseName}}));
  for (int i = 0; i < 200; ++i) {
    replies.push_back(c.send(
        "execute", {{"db", kDatabaseName}, {"query", "INSERT INTO seq (n) VALUES (?)"}, {"values", Json::array({i})}}));
  }
  // Sent while the inserts may still be queued. It can return 200 rows only if it waits its turn
  // behind them.
  auto rows = c.send("select", {{"db", kDatabaseName}, {"query", "SELECT n FROM seq ORDER BY id"}});
  Reply r = rows->wait();
  ASSERT_TRUE(r.ok()) << r.error();
  // Waiting for each reply also completes the log: a reply notes its number before it wakes the
  // waiter, so answer_order() below misses none.
  for (auto& reply : replies) EXPECT_TRUE(reply->wait().ok());
  ASSERT_EQ(r.value().size(), 200u);
  // Ids are given out in the order the inserts run, so row i holds the value i only if no insert
  // overtook another.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(r.value()[i]["n"], i) << "row " << i;

  // One load, 200 inserts and one select make 202 calls, numbered 0 to 201 as they were issued.
  // The log must list the same sequence, so the answers came in order too and not only the effects
  // in the table.
  std::vector<int> expected(c.issued());
  for (int i = 0; i < c.issued(); ++i) expected[i] = i;
  EXPECT_EQ(c.answer_order(), expected);
}

}  // namespace
}  // namespace norva::services
