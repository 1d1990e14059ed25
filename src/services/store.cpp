#include "services/store.hpp"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "util/file_io.hpp"
#include "util/outcome.hpp"

namespace norva::services {

namespace fs = std::filesystem;
using shell::ArgumentError;
using shell::Json;
using shell::Reply;
using Ordered = nlohmann::ordered_json;

namespace {

constexpr const char* kInvalidName = "invalid store file name";

// The file's text, or nullopt when there is no file.
Outcome<std::optional<std::string>> read_text(const fs::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno != ENOENT) return fail(errno_text(errno));
    return std::optional<std::string>();
  }
  std::string text;
  if (!read_all(fd.get(), text)) return fail(errno_text(errno));
  return std::optional<std::string>(std::move(text));
}

// Moves a damaged store file out of the way under a name of its own beside
// it ("<name>.damaged", then "<name>.damaged-2", ...), never over an earlier
// one. Answers the name it got.
Outcome<std::string> set_aside(const fs::path& dir, const std::string& name) {
  for (int n = 1; n <= 100; ++n) {
    std::string aside = name + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
    if (::link((dir / name).c_str(), (dir / aside).c_str()) == 0) {
      if (::unlink((dir / name).c_str()) != 0) {
        const int err = errno;
        ::unlink((dir / aside).c_str());
        return fail(errno_text(err));
      }
      return aside;
    }
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail(errno_text(EEXIST));
}

// Reads a store file: an absent file is an empty store. One that is not one
// JSON object is kept beside under another name, and the store starts empty:
// refusing it would leave the store unusable for good, replacing it would
// lose what the user may still recover from it.
Outcome<Ordered> read_store(const fs::path& dir, const std::string& name) {
  auto text = read_text(dir / name);
  if (!text) return text.failure();
  if (!*text) return Ordered(Ordered::object());
  std::string damage;
  Ordered data;
  try {
    data = Ordered::parse(**text);
    if (!data.is_object()) damage = "it does not hold a JSON object";
  } catch (const std::exception& e) {
    damage = e.what();
  }
  if (damage.empty()) return data;
  const auto aside = set_aside(dir, name);
  if (!aside) {
    return fail("store file " + name + " is damaged (" + damage + ") and could not be set aside: " + aside.error());
  }
  std::fprintf(stderr, "norva: store file %s is damaged (%s); kept as %s, starting afresh\n", name.c_str(),
               damage.c_str(), aside->c_str());
  return Ordered(Ordered::object());
}

// Replaces the file in one step: the text goes to a temporary file beside it
// that is flushed to disk and renamed over the old one, so a crash or a failed
// write leaves either the old content or the new, never a torn file.
Outcome<void> write_store(const fs::path& dir, const std::string& name, const std::string& text) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());

  auto written = write_file_atomically(dir, name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!written) return written.failure();
  return {};
}

std::string key_arg(const Json& args) { return shell::arg_string(args, "key"); }

}  // namespace

void remove_leftover_store_writes(shell::AppHandle& app) {
  if (auto dir = app.app_data_dir()) remove_leftover_temporaries(*dir);
}

bool is_acceptable_store_name(const std::string& name) {
  if (!is_plain_entry_name(name)) return false;
  for (const char* folder : shell::kHostDataFolders) {
    if (::strcasecmp(name.c_str(), folder) == 0) return false;
  }
  return true;
}

StoreService::~StoreService() {
  // Queued saves still reach the disk before the stores go.
  finish_queued_calls();
}

Reply StoreService::run(const std::string& op, Json& args, shell::AppHandle* app) {
  try {
    if (!args.is_object() && !args.is_null()) {
      throw ArgumentError("invalid arguments: expected an object of named arguments");
    }
    static const std::set<std::string> kOps = {"load", "get",    "set",     "has",    "delete", "clear", "reset",
                                               "keys", "values", "entries", "length", "reload", "save"};
    if (!kOps.count(op)) return Reply::failure("unknown store operation: " + op);
    const std::string name = shell::arg_string(args, "path");
    if (!is_acceptable_store_name(name)) return Reply::failure(kInvalidName);
    if (!app) return Reply::failure("the application folders are not available");
    const auto data_dir = app->app_data_dir();
    if (!data_dir) return Reply::failure(data_dir.error());
    const fs::path& dir = *data_dir;

    if (op == "reload") stores_.erase(name);
    auto it = stores_.find(name);
    if (it == stores_.end()) {
      auto data = read_store(dir, name);
      if (!data) return Reply::failure(data.error());
      it = stores_.emplace(name, std::move(*data)).first;
    }
    Ordered& store = it->second;

    if (op == "load" || op == "reload") return Reply::success();
    if (op == "get") {
      auto found = store.find(key_arg(args));
      if (found == store.end()) return Reply::success(Json{{"found", false}, {"value", nullptr}});
      return Reply::success(Json{{"found", true}, {"value", Json(*found)}});
    }
    if (op == "set") {
      const std::string key = key_arg(args);
      auto value = args.find("value");
      // Setting an existing key keeps its place in the order.
      store[key] = value == args.end() ? Ordered(nullptr) : Ordered(*value);
      return Reply::success();
    }
    if (op == "has") return Reply::success(store.contains(key_arg(args)));
    if (op == "delete") return Reply::success(store.erase(key_arg(args)) > 0);
    if (op == "clear" || op == "reset") {
      store = Ordered::object();
      return Reply::success();
    }
    if (op == "keys" || op == "values" || op == "entries") {
      Json out = Json::array();
      for (auto member = store.begin(); member != store.end(); ++member) {
        if (op == "keys") {
          out.push_back(member.key());
        } else if (op == "values") {
          out.push_back(Json(member.value()));
        } else {
          out.push_back(Json::array({member.key(), Json(member.value())}));
        }
      }
      return Reply::success(std::move(out));
    }
    if (op == "length") return Reply::success(store.size());

    // What is left is "save".
    const std::string text = store.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
    if (auto written = write_store(dir, name, text); !written) return Reply::failure(written.error());
    return Reply::success();
  } catch (const std::exception& e) {
    return Reply::failure(e.what());
  }
}

}  // namespace norva::services
