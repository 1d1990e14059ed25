// The key-value store service: small JSON files in the application data
// folder, each one object whose members keep the order they were first set
// in. The page keeps its settings mirror and the cloud metadata here.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/plugin.hpp"
#include "shell/serial_service.hpp"
#include "shell/worker_pool.hpp"

namespace norva::services {

// Every operation takes {path}, a plain file name in the data folder.
//   load    {path}              → null
//   get     {path, key}         → {"found": bool, "value": v or null}
//   set     {path, key, value}  → null
//   has     {path, key}         → bool
//   delete  {path, key}         → bool (whether the key was there)
//   clear   {path}              → null
//   reset   {path}              → null (the store has no defaults: same as clear)
//   keys    {path}              → [key, ...]
//   values  {path}              → [value, ...]
//   entries {path}              → [[key, value], ...]
//   length  {path}              → n
//   reload  {path}              → null (reads the file again; unsaved changes go)
//   save    {path}              → null
// Any operation on a store not loaded yet loads it first.
class StoreService : public shell::SerialService {
 public:
  StoreService() = default;
  ~StoreService() override;
  StoreService(const StoreService&) = delete;
  StoreService& operator=(const StoreService&) = delete;

  std::string name() const override { return "store"; }

 private:
  shell::Reply run(const std::string& op, shell::Json& args, shell::AppHandle* app) override;

  // Loaded stores by file name; touched only on the service's own thread.
  std::map<std::string, nlohmann::ordered_json> stores_;
};

// A write of a store file interrupted before its rename leaves a temporary
// file beside it in the data folder; these are removed at start, before any
// store is written.
void remove_leftover_store_writes(shell::AppHandle& app);

// A plain entry name of the data folder: not empty, not "." or "..", without
// separators or control characters, and none of the host's own folders there
// (in any letter case, for file systems that ignore it).
bool is_acceptable_store_name(const std::string& name);

}  // namespace norva::services
