// The SQL service: SQLite databases the host registered by name, each kept in
// the application configuration folder and brought up to its newest schema
// the first time the page loads it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/plugin.hpp"
#include "shell/serial_service.hpp"
#include "shell/worker_pool.hpp"

struct sqlite3;

namespace norva::services {

// Operations (arguments → answer):
//   load    {db}                  → db
//   select  {db, query, values}   → [ {column: value, ...}, ... ]
//   execute {db, query, values}   → {"rowsAffected": n, "lastInsertId": id}
//   close   {db}                  → true
// `values` fill the placeholders in order (objects and arrays as their JSON
// text, booleans as 1 and 0, binary values as blobs); a query of several
// statements runs them all, and select answers the rows of the last query.
class SqlService : public shell::SerialService {
 public:
  using Registry = std::map<std::string, std::vector<shell::Migration>>;

  explicit SqlService(Registry databases);
  ~SqlService() override;
  SqlService(const SqlService&) = delete;
  SqlService& operator=(const SqlService&) = delete;

  std::string name() const override { return "sql"; }

  // One open database; public only so that SQLite's callbacks can name it.
  struct Connection;

 private:
  shell::Reply run(const std::string& op, shell::Json& args, shell::AppHandle* app) override;
  shell::Reply load(const std::string& db, shell::AppHandle* app);
  Outcome<Connection*> loaded(const std::string& db);

  const Registry databases_;
  // Touched only on the service's own thread.
  std::map<std::string, std::unique_ptr<Connection>> open_;
};

}  // namespace norva::services
