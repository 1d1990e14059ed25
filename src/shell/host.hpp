// Platform-neutral interface between the shell and the program's own code.
// Nothing here names GTK or WebKit: a backend (src/shell/gtk/) implements it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "util/file_io.hpp"
#include "util/outcome.hpp"

namespace norva::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The outcome of one command body: a JSON value, or the plain error text the
// page receives as the rejection reason (never an error object).
// Bytes travel as a JSON binary value; the channel hands them to the page as a
// Uint8Array without turning them into an array of numbers.
class Reply {
 public:
  static Reply success(Json value = nullptr) { return Reply(true, std::move(value), {}); }
  static Reply failure(std::string text) { return Reply(false, nullptr, std::move(text)); }
  static Reply bytes(Bytes data) { return success(Json::binary(std::move(data))); }
  // The bytes of an open regular file of `size` bytes: the channel hands the
  // descriptor itself to a page that can read one, and reads the file into
  // bytes for any other (read_file_into_value).
  static Reply file(Fd fd, std::uint64_t size) {
    Reply r = success();
    r.file_ = std::make_shared<OpenFile>(OpenFile{std::move(fd), size});
    return r;
  }

  struct OpenFile {
    Fd fd;
    std::uint64_t size = 0;
  };
  // The open file of a file reply, else null.
  const std::shared_ptr<OpenFile>& file() const { return file_; }
  // Turns a file reply into a bytes reply (or a failure when the file cannot
  // be read); any other reply stays as it is.
  void read_file_into_value();

  bool ok() const { return ok_; }
  const Json& value() const { return value_; }
  Json& value() { return value_; }
  const std::string& error() const { return error_; }

 private:
  Reply(bool ok, Json value, std::string error) : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  Json value_;
  std::string error_;
  std::shared_ptr<OpenFile> file_;
};

// The folders the host keeps in the application data folder: the book store
// and the web view's own storage. Store files there must not take their names.
inline constexpr const char* kBooksFolder = "books";
inline constexpr const char* kWebViewFolder = "webview";
inline constexpr const char* kHostDataFolders[] = {kBooksFolder, kWebViewFolder};

// What a command body may ask of the running application. Every member is
// safe to call from a worker thread unless it says otherwise.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Per-user folders named by the identifier, or the display text of why
  // they could not be resolved.
  virtual Outcome<std::filesystem::path> app_data_dir() const = 0;
  virtual Outcome<std::filesystem::path> app_config_dir() const = 0;

  // Sends an event to every listener of the page. Safe from any thread: the
  // delivery itself always happens on the main thread. The payload reaches the
  // page as data, never as script text. Returns false when it could not be
  // queued (no window yet).
  virtual bool emit(const std::string& event, const Json& payload) = 0;

  // Opens a local file with the system's default application for its type,
  // without waiting for it. A failure carries the opener's error text.
  virtual Outcome<void> open_file_with_default_app(const std::filesystem::path& file) = 0;
};

}  // namespace norva::shell
