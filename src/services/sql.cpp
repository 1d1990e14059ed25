#include "services/sql.hpp"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

#include "util/handle.hpp"
#include "util/outcome.hpp"

namespace norva::services {

namespace fs = std::filesystem;
using shell::ArgumentError;
using shell::Json;
using shell::Reply;

struct SqlService::Connection {
  sqlite3* db = nullptr;
  // True while a statement of the page is being compiled: everything the
  // authorizer sees then was written by the page itself.
  bool preparing = false;

  ~Connection() {
    if (db) sqlite3_close_v2(db);
  }
};

namespace {

constexpr const char* kSchemePrefix = "sqlite:";

// Finalizes a statement on every way out of a scope.
using Statement = Handle<sqlite3_stmt*, sqlite3_finalize>;

// The bookkeeping table of the migrations, which the page never writes.
constexpr const char* kMigrationsTable = "_norva_migrations";

// A table of the app's own whose rows the page may write: any table of the
// main database but SQLite's own and the migrations' bookkeeping. The page
// cannot create tables, so every other one came from the migrations.
bool is_page_table(const char* table, const char* database) {
  if (table == nullptr || (database != nullptr && ::strcasecmp(database, "main") != 0)) return false;
  return ::strncasecmp(table, "sqlite_", 7) != 0 && ::strcasecmp(table, kMigrationsTable) != 0;
}

// A scratch table the page may make for one connection to stage a batch of
// rows in: a temporary table whose name ends in "_batch". No table of the
// app's is named so, so it never stands in for one (a temporary table of a
// main table's name would take its place in every statement that follows,
// and the writes to it would be gone at quit).
bool is_scratch_table(const char* table) {
  constexpr std::size_t kSuffix = 6;  // "_batch"
  const std::size_t n = table == nullptr ? 0 : std::strlen(table);
  return n > kSuffix && ::strcasecmp(table + n - kSuffix, "_batch") == 0 && ::strncasecmp(table, "sqlite_", 7) != 0;
}

bool is_schema_table(const char* table) {
  return table != nullptr && (::strcasecmp(table, "sqlite_master") == 0 || ::strcasecmp(table, "sqlite_schema") == 0);
}

// Making or dropping such a table writes its line into the temporary
// schema, which SQLite itself lets no statement write directly.
bool is_scratch(const char* table, const char* database) {
  if (database == nullptr || ::strcasecmp(database, "temp") != 0 || table == nullptr) return false;
  return is_scratch_table(table) || ::strcasecmp(table, "sqlite_temp_master") == 0 ||
         ::strcasecmp(table, "sqlite_temp_schema") == 0;
}

// The pragmas that only describe the tables (their columns, indexes and
// keys), which is all the page ever asks of one.
bool is_schema_reading_pragma(const char* name) {
  static constexpr const char* kReading[] = {"table_info", "table_xinfo", "index_list",
                                             "index_info", "index_xinfo", "foreign_key_list"};
  return name != nullptr && std::any_of(std::begin(kReading), std::end(kReading),
                                        [&](const char* reading) { return ::strcasecmp(name, reading) == 0; });
}

bool is_refused_function(const char* name) {
  return name != nullptr && (::strcasecmp(name, "load_extension") == 0 || ::strcasecmp(name, "fts3_tokenizer") == 0);
}

// What a statement the page wrote may do: read, and write the rows of the
// app's own tables. Its schema changes only through the host's migrations:
// a page that could drop, alter or create tables, views, indexes or
// triggers could leave every later start without a library, or plant a
// trigger that wipes it on the next ordinary save. Nor may it reach another
// file (ATTACH, DETACH, VACUUM INTO, which SQLite carries out as an internal
// ATTACH of the target file), load native code, touch fts3_tokenizer (with
// one argument it answers a pointer into the host, with two it installs a
// table of function pointers that a full-text table then calls, which makes
// any address of the page's choosing run in the host), or run pragmas
// beyond those that describe a table (writable_schema, for one, lets one
// UPDATE leave the file unreadable for good) and transactions, none of which
// it needs. It may stage rows in a scratch table of its own.
int authorize_page(int action, const char* arg1, const char* arg2, const char* database) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return is_refused_function(arg2) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      return is_schema_reading_pragma(arg1) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_UPDATE:
      // A table-valued function (json_each) declares its table the first
      // time a connection uses it, which SQLite reports as an update of the
      // schema table; no statement may write that table itself.
      if (is_schema_table(arg1)) return SQLITE_OK;
      return is_page_table(arg1, database) || is_scratch(arg1, database) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_DELETE:
      return is_page_table(arg1, database) || is_scratch(arg1, database) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
      return is_scratch_table(arg1) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// What runs while a statement steps, and the host's own statements: the
// same rules for other files and native code. A plain VACUUM attaches a
// private temporary database (an empty file name) while it runs; that one
// stays allowed.
int authorize_running(int action, const char* arg1, const char* arg2) {
  switch (action) {
    case SQLITE_ATTACH:
      return arg1 != nullptr && *arg1 != '\0' ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_FUNCTION:
      return is_refused_function(arg2) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      return arg1 != nullptr && ::strcasecmp(arg1, "writable_schema") == 0 ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

int authorize(void* user, int action, const char* arg1, const char* arg2, const char* database, const char*) {
  const auto* conn = static_cast<const SqlService::Connection*>(user);
  return conn->preparing ? authorize_page(action, arg1, arg2, database) : authorize_running(action, arg1, arg2);
}

// Whether only blanks, comments and empty statements are left, so that the
// statement just compiled is the last one of the query.
bool only_blank(const char* p, const char* end) {
  while (p < end) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';') {
      ++p;
    } else if (c == '-' && p + 1 < end && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (c == '/' && p + 1 < end && p[1] == '*') {
      p += 2;
      while (p + 1 < end && !(p[0] == '*' && p[1] == '/')) ++p;
      p = p + 1 < end ? p + 2 : end;
    } else {
      return false;
    }
  }
  return true;
}

int bind_value(sqlite3_stmt* stmt, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return sqlite3_bind_null(stmt, index);
    case Json::value_t::boolean:
      return sqlite3_bind_int64(stmt, index, v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return sqlite3_bind_int64(stmt, index, static_cast<std::int64_t>(u));
      }
      return sqlite3_bind_double(stmt, index, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return sqlite3_bind_double(stmt, index, v.get<double>());
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case Json::value_t::binary: {
      const auto& b = v.get_binary();
      // A null pointer would bind NULL, not an empty blob.
      if (b.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
      return sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    default: {
      // Objects and arrays are stored as their JSON text.
      const std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

Json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Json(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      return Json(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return Json::binary(shell::Bytes(data, data + (data ? size : 0)));
    }
    default:
      return Json(nullptr);
  }
}

struct RunResult {
  Json rows = Json::array();  // the result of the last statement that is a query
  std::int64_t rows_affected = 0;
};

// Runs every statement of `sql` in order; the values fill the placeholders of
// the statements one after the other. Stops at the first error.
Outcome<RunResult> run_statements(SqlService::Connection& conn, const std::string& sql, const Json& values,
                                  bool keep_rows) {
  RunResult out;
  sqlite3* db = conn.db;
  const char* tail = sql.c_str();
  const char* const end = tail + sql.size();
  std::size_t used = 0;
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* rest = nullptr;
    conn.preparing = true;
    const int prepared = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &raw, &rest);
    conn.preparing = false;
    if (prepared != SQLITE_OK) return fail(sqlite3_errmsg(db));
    Statement stmt(raw);
    tail = rest ? rest : end;
    if (!raw) continue;  // only blanks or a comment

    const auto wanted = static_cast<std::size_t>(sqlite3_bind_parameter_count(raw));
    const bool last = only_blank(tail, end);
    if (used + wanted > values.size() || (last && used + wanted < values.size())) {
      return fail("the query takes " + std::string(last ? "" : "at least ") + std::to_string(used + wanted) +
                  " values, " + std::to_string(values.size()) + " were given");
    }
    for (std::size_t i = 0; i < wanted; ++i) {
      if (bind_value(raw, static_cast<int>(i + 1), values[used + i]) != SQLITE_OK) return fail(sqlite3_errmsg(db));
    }
    used += wanted;

    const int columns = sqlite3_column_count(raw);
    const bool query = columns > 0;
    Json rows = Json::array();
    const auto changes_before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      if (!keep_rows || !query) continue;
      Json row = Json::object();
      for (int i = 0; i < columns; ++i) row[sqlite3_column_name(raw, i)] = column_value(raw, i);
      rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
    // sqlite3_changes keeps its value across statements that change no rows
    // (CREATE, SELECT, ...); count it only for a statement that changed some.
    if (sqlite3_total_changes64(db) != changes_before) out.rows_affected += sqlite3_changes64(db);
    if (keep_rows && query) out.rows = std::move(rows);
  }
  return out;
}

Outcome<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return {};
  return fail(sqlite3_errmsg(db));
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Records an applied migration in the bookkeeping table.
Outcome<void> record_migration(sqlite3* db, const shell::Migration& m) {
  sqlite3_stmt* raw = nullptr;
  bool ok = sqlite3_prepare_v2(db,
                               "INSERT OR REPLACE INTO _norva_migrations "
                               "(version, description, installed_on, success) VALUES (?, ?, ?, 1)",
                               -1, &raw, nullptr) == SQLITE_OK;
  Statement stmt(raw);
  ok = ok && sqlite3_bind_int64(raw, 1, m.version) == SQLITE_OK &&
       sqlite3_bind_text(raw, 2, m.description.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite3_bind_int64(raw, 3, now_ms()) == SQLITE_OK && sqlite3_step(raw) == SQLITE_DONE;
  if (!ok) return fail(sqlite3_errmsg(db));
  return {};
}

// Applies, in version order, every forward migration the database has not
// recorded yet. Each one runs in a transaction together with its bookkeeping
// row, so it is either applied and recorded or not there at all.
Outcome<void> migrate(sqlite3* db, std::vector<shell::Migration> migrations) {
  if (auto made = exec(db,
                       "CREATE TABLE IF NOT EXISTS _norva_migrations ("
                       "version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
                       "installed_on INTEGER NOT NULL, success INTEGER NOT NULL)");
      !made) {
    return made;
  }
  std::set<std::int64_t> applied;
  {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT version FROM _norva_migrations WHERE success = 1", -1, &raw, nullptr) !=
        SQLITE_OK) {
      return fail(sqlite3_errmsg(db));
    }
    Statement stmt(raw);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) applied.insert(sqlite3_column_int64(raw, 0));
    if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  }

  std::stable_sort(migrations.begin(), migrations.end(),
                   [](const auto& a, const auto& b) { return a.version < b.version; });
  for (const auto& m : migrations) {
    if (m.kind != shell::Migration::Kind::Up || applied.count(m.version)) continue;
    if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return begun;
    Outcome<void> done = exec(db, m.sql.c_str());
    if (done) done = record_migration(db, m);
    if (done) done = exec(db, "COMMIT");
    if (!done) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return done;
    }
    applied.insert(m.version);
  }
  return {};
}

// One table, view, index or trigger of a database's schema, with the
// statement that made it.
struct SchemaItem {
  std::string type, name, table, sql;
};

std::string column_text(sqlite3_stmt* stmt, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return text != nullptr ? text : "";
}

// The first column of every row of `sql`, run with `arg` bound when given.
Outcome<std::vector<std::string>> first_column(sqlite3* db, const char* sql, const std::string* arg = nullptr) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return fail(sqlite3_errmsg(db));
  Statement stmt(raw);
  if (arg != nullptr) sqlite3_bind_text(raw, 1, arg->c_str(), -1, SQLITE_TRANSIENT);
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) out.push_back(column_text(raw, 0));
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return out;
}

// The schema of the main database, SQLite's own entries left out.
Outcome<std::vector<SchemaItem>> read_schema(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT type, name, tbl_name, sql FROM main.sqlite_schema "
                         "WHERE name NOT LIKE 'sqlite!_%' ESCAPE '!' AND sql IS NOT NULL",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  Statement stmt(raw);
  std::vector<SchemaItem> out;
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    out.push_back({column_text(raw, 0), column_text(raw, 1), column_text(raw, 2), column_text(raw, 3)});
  }
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return out;
}

bool same_name(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The entry named `name` (tables, views and indexes share one name space,
// triggers have their own).
const SchemaItem* find_item(const std::vector<SchemaItem>& schema, const std::string& name, bool trigger) {
  for (const auto& item : schema) {
    if ((item.type == "trigger") == trigger && same_name(item.name, name)) return &item;
  }
  return nullptr;
}

std::string sql_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

using Database = Handle<sqlite3*, sqlite3_close>;

// What brings one table of the migrations' schema back (`steps`) and what
// that does (`told`); nothing when the file's table has every column.
struct Repair {
  std::vector<std::string> steps;
  std::vector<std::string> told;
};

Outcome<void> plan_table(sqlite3* db, sqlite3* made, const std::vector<SchemaItem>& expected,
                         const std::vector<SchemaItem>& actual, const SchemaItem& table, Repair& repair) {
  const SchemaItem* found = find_item(actual, table.name, false);
  std::string copy;  // the rows a table kept aside still gives
  if (found != nullptr && found->type == "table") {
    auto want = first_column(made, "SELECT name FROM pragma_table_info(?)", &table.name);
    auto have = first_column(db, "SELECT name FROM pragma_table_info(?, 'main')", &found->name);
    if (!want || !have) return fail(!want ? want.error() : have.error());
    std::string lacking;
    std::string shared;
    for (const auto& column : *want) {
      const bool kept = std::any_of(have->begin(), have->end(), [&](const auto& c) { return same_name(c, column); });
      std::string& list = kept ? shared : lacking;
      list += (list.empty() ? "" : ", ") + (kept ? sql_name(column) : column);
    }
    if (lacking.empty()) return {};
    std::string aside = table.name + "_damaged";
    for (int n = 2; find_item(actual, aside, false) != nullptr; ++n) {
      aside = table.name + "_damaged_" + std::to_string(n);
    }
    repair.steps.push_back("ALTER TABLE " + sql_name(found->name) + " RENAME TO " + sql_name(aside));
    repair.told.push_back("the table " + table.name + " lacked its columns " + lacking +
                          "; it was made again with the rows it could take, and the old one kept as " + aside);
    if (!shared.empty()) {
      copy = "INSERT OR IGNORE INTO " + sql_name(table.name) + " (" + shared + ") SELECT " + shared + " FROM " +
             sql_name(aside);
    }
  } else if (found != nullptr) {
    repair.steps.push_back("DROP " + found->type + " " + sql_name(found->name));
    repair.told.push_back("the table " + table.name + " was a " + found->type + "; it was made again, empty");
  } else {
    repair.told.push_back("the table " + table.name + " was missing; it was made again, empty");
  }
  repair.steps.push_back(table.sql);
  for (const auto& index : expected) {
    if (index.type == "index" && same_name(index.table, table.name) && !find_item(actual, index.name, false)) {
      repair.steps.push_back(index.sql);
    }
  }
  if (!copy.empty()) repair.steps.push_back(copy);
  return {};
}

// Sets right what the migrations made and the file no longer has: a table
// of theirs that is missing is made again, empty; one that lacks columns
// of its own (or a view or an index in its place) is kept aside under
// another name and made again with the rows it can take; a trigger they did
// not make (only a page can have planted one, to run on a later ordinary
// write) is dropped, and one of theirs that is missing is made again.
// Nothing else is touched. Answers what was done.
Outcome<std::vector<std::string>> restore_schema(sqlite3* db, const std::vector<shell::Migration>& migrations) {
  // What the migrations make, built afresh in memory.
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open(":memory:", &raw);
  Database made(raw);
  if (opened != SQLITE_OK) return fail("out of memory");
  if (auto built = migrate(made.get(), migrations); !built) {
    return fail(built.error().empty() ? "out of memory" : built.error());
  }
  auto expected = read_schema(made.get());
  if (!expected) return expected.failure();
  auto actual = read_schema(db);
  if (!actual) return actual.failure();

  Repair repair;
  for (const auto& item : *actual) {
    if (item.type == "trigger" && !find_item(*expected, item.name, true)) {
      repair.steps.push_back("DROP TRIGGER " + sql_name(item.name));
      repair.told.push_back("dropped the trigger " + item.name + " on " + item.table + ", which the app never made");
    }
  }
  for (const auto& table : *expected) {
    if (table.type != "table" || same_name(table.name, kMigrationsTable)) continue;
    if (auto planned = plan_table(db, made.get(), *expected, *actual, table, repair); !planned) {
      return planned.failure();
    }
  }
  // Dropping a table drops its triggers, and a trigger of the app's keeps
  // its tables in step (a book's cached text goes with its record).
  for (const auto& trigger : *expected) {
    if (trigger.type != "trigger" || find_item(*actual, trigger.name, true) != nullptr) continue;
    repair.steps.push_back(trigger.sql);
    repair.told.push_back("the trigger " + trigger.name + " on " + trigger.table + " was missing; it was made again");
  }
  if (repair.steps.empty()) return repair.told;
  Outcome<void> done = exec(db, "BEGIN IMMEDIATE");
  for (const auto& step : repair.steps) {
    if (done) done = exec(db, step.c_str());
  }
  if (done) done = exec(db, "COMMIT");
  if (!done) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return done.failure();
  }
  return repair.told;
}

// Sets an on/off option of the connection and reads back that it took.
bool configure(sqlite3* db, int option, int on) {
  int now = -1;
  return sqlite3_db_config(db, option, on, &now) == SQLITE_OK && now == on;
}

// Whether SQLite can read the whole file as a database: its header, its
// schema and every page of every table and index. A new, empty file passes.
// A damaged file is named as such; any other failure (a lock held too long)
// is told as SQLite tells it.
Outcome<void> check_readable(sqlite3* db, const std::string& file_name) {
  const auto damaged = [&](const char* what) {
    return fail(file_name + " is damaged (" + what + "); it was left untouched");
  };
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA main.quick_check", -1, &raw, nullptr);
  Statement stmt(raw);
  while (rc == SQLITE_OK && (rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    // The check's own lines name pages and cells; the user needs only this.
    if (text == nullptr || std::strcmp(text, "ok") != 0) return damaged(sqlite3_errstr(SQLITE_CORRUPT));
    rc = SQLITE_OK;
  }
  if (rc == SQLITE_DONE || rc == SQLITE_OK) return {};
  const int primary = rc & 0xff;
  if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return damaged(sqlite3_errmsg(db));
  return fail(sqlite3_errmsg(db));
}

const Json& values_arg(const Json& args) {
  static const Json kNone = Json::array();
  auto it = args.find("values");
  if (it == args.end() || it->is_null()) return kNone;
  if (!it->is_array()) throw ArgumentError("invalid args `values`: expected an array");
  return *it;
}

}  // namespace

SqlService::SqlService(Registry databases) : databases_(std::move(databases)) {}

SqlService::~SqlService() {
  // Lets the calls already queued finish before their connections go.
  finish_queued_calls();
  open_.clear();
}

Reply SqlService::run(const std::string& op, Json& args, shell::AppHandle* app) {
  try {
    if (!args.is_object() && !args.is_null()) {
      throw ArgumentError("invalid arguments: expected an object of named arguments");
    }
    const std::string db = shell::arg_string(args, "db");
    if (op == "load") return load(db, app);

    if (op == "select" || op == "execute") {
      const std::string query = shell::arg_string(args, "query");
      const Json& values = values_arg(args);
      auto conn = loaded(db);
      if (!conn) return Reply::failure(conn.error());
      const bool select = op == "select";
      auto result = run_statements(**conn, query, values, select);
      if (!result) return Reply::failure(result.error());
      if (select) return Reply::success(std::move(result->rows));
      return Reply::success(Json{{"rowsAffected", result->rows_affected},
                                 {"lastInsertId", static_cast<std::int64_t>(sqlite3_last_insert_rowid((*conn)->db))}});
    }
    if (op == "close") {
      if (auto conn = loaded(db); !conn) return Reply::failure(conn.error());
      open_.erase(db);
      return Reply::success(true);
    }
    return Reply::failure("unknown sql operation: " + op);
  } catch (const std::exception& e) {
    return Reply::failure(e.what());
  }
}

Outcome<SqlService::Connection*> SqlService::loaded(const std::string& db) {
  if (!databases_.count(db)) return fail("database " + db + " is not registered");
  auto it = open_.find(db);
  if (it == open_.end()) return fail("database " + db + " is not loaded");
  return it->second.get();
}

Reply SqlService::load(const std::string& db, shell::AppHandle* app) {
  auto registered = databases_.find(db);
  if (registered == databases_.end()) return Reply::failure("database " + db + " is not registered");
  if (open_.count(db)) return Reply::success(db);

  if (!app) return Reply::failure("the application folders are not available");
  const auto config_dir = app->app_config_dir();
  if (!config_dir) return Reply::failure(config_dir.error());
  const fs::path& dir = *config_dir;
  const std::string file_name =
      db.rfind(kSchemePrefix, 0) == 0 ? db.substr(std::char_traits<char>::length(kSchemePrefix)) : db;
  const fs::path file = dir / file_name;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return Reply::failure(ec.message());

  auto conn = std::make_unique<Connection>();
  if (sqlite3_open_v2(file.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    return Reply::failure(conn->db ? sqlite3_errmsg(conn->db) : "out of memory");
  }
  // Defensive mode refuses what can corrupt the file from SQL alone (a
  // writable schema, direct page writes, shadow tables of virtual tables);
  // the two-argument fts3_tokenizer stays off whatever SQLite was built with.
  // Each setting is checked: a library that ignores one must not be trusted.
  if (!configure(conn->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0) ||
      !configure(conn->db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0) ||
      !configure(conn->db, SQLITE_DBCONFIG_DEFENSIVE, 1)) {
    return Reply::failure("the database engine refused a safety setting");
  }
  sqlite3_set_authorizer(conn->db, authorize, conn.get());
  // A second instance of the program may hold the file for a moment.
  sqlite3_busy_timeout(conn->db, 5000);
  // A file that is not a database, or a damaged one, is left exactly as it
  // is: migrating or writing into it could only make things worse, and the
  // user may still be able to rescue it.
  if (auto readable = check_readable(conn->db, file.filename().string()); !readable) {
    return Reply::failure(readable.error());
  }
  if (auto migrated = migrate(conn->db, registered->second); !migrated) return Reply::failure(migrated.error());
  auto restored = restore_schema(conn->db, registered->second);
  if (!restored) return Reply::failure(restored.error());
  for (const auto& line : *restored) std::fprintf(stderr, "norva: %s: %s\n", file_name.c_str(), line.c_str());
  // The page's first insert id must not be a bookkeeping row's.
  sqlite3_set_last_insert_rowid(conn->db, 0);

  open_.emplace(db, std::move(conn));
  return Reply::success(db);
}

}  // namespace norva::services
