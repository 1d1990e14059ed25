// An application handle for tests: folders in a temporary directory, events
// and opened files recorded instead of delivered.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/host.hpp"

namespace norva::testing {

class FakeApp : public shell::AppHandle {
 public:
  struct Event {
    std::string name;
    shell::Json payload;
  };

  std::filesystem::path data_dir;
  std::string data_dir_error;  // non-empty: resolving the folders fails with it
  std::string opener_error;    // what the opener answers

  Outcome<std::filesystem::path> app_data_dir() const override {
    if (!data_dir_error.empty()) return fail(data_dir_error);
    return data_dir;
  }
  Outcome<std::filesystem::path> app_config_dir() const override { return app_data_dir(); }

  bool emit(const std::string& event, const shell::Json& payload) override {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
    return true;
  }

  Outcome<void> open_file_with_default_app(const std::filesystem::path& file) override {
    std::lock_guard<std::mutex> guard(mutex_);
    opened_.push_back(file);
    if (!opener_error.empty()) return fail(opener_error);
    return {};
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  std::vector<std::filesystem::path> opened() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return opened_;
  }
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, timeout, [&] { return events_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::filesystem::path> opened_;
};

// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norva-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The names in a directory, sorted; empty when it does not exist.
inline std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace norva::testing
