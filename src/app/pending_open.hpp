// Documents handed to Norva by the system: launch arguments and later launches.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host.hpp"

namespace norva {

// The host's one record of its own state, shared by the setup hook, the
// run-event handler and take_pending_open_file.
struct PendingOpen {
  std::mutex lock;
  std::optional<std::string> path;  // guarded by lock; a newer path replaces an older one
  std::atomic<bool> ready{false};   // the page listens for "open-file"
};

// The 15 extensions the host accepts, in table order, without the dot.
extern const std::vector<std::string_view> OPENABLE_EXTENSIONS;

bool looks_openable(std::string_view path);

// Turns one launch argument or handed-over item into the text the page gets:
// file:// URIs of local files become decoded paths, relative paths are made
// absolute against `cwd`; anything else stays as it is.
std::string normalize_open_item(std::string_view item, const std::string& cwd);

// Setup hook: the first openable argument (args[0] is the program) becomes pending.
void scan_launch_args(PendingOpen& pending, const std::vector<std::string>& args, const std::string& cwd);

// Documents from a later launch (or D-Bus activation), already normalised.
// Ready: emit "open-file"; else keep as pending (last one wins). `focus` runs
// once for each openable item.
void on_run_event(PendingOpen& pending, const std::vector<std::string>& items,
                  const std::function<bool(const std::string&)>& emit_open_file, const std::function<void()>& focus);

// Body of take_pending_open_file: sets ready, takes the pending path out.
shell::Json take_pending_open_file(PendingOpen& pending);

// The page started loading again (a reload): it is not listening until it asks.
void page_started_loading(PendingOpen& pending);

}  // namespace norva
