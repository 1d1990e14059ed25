#include "services/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "shell/worker_pool.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace norva::services {

namespace {

using shell::Bytes;
using shell::Json;
using shell::Reply;

std::string parent_of(const std::string& normal) {
  const std::size_t slash = normal.rfind('/');
  if (slash == std::string::npos || normal == "/") return {};
  return slash == 0 ? "/" : normal.substr(0, slash);
}

// Every operation works on the lexically normal path it was granted by, so
// that "/handed/link/../x" cannot reach beyond "/handed" through a link.
Reply read_bytes(const std::string& path, Bytes& out) {
  auto bytes = read_whole_file(path);
  if (!bytes) return Reply::failure(bytes.error());
  out = std::move(bytes).value();
  return Reply::success();
}

Reply exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return Reply::success(true);
  if (errno == ENOENT || errno == ENOTDIR) return Reply::success(false);
  return Reply::failure(errno_text(errno));
}

// What the page needs to know before it reads a file: its size (so that a
// file too large to open is refused without reading it) and whether it is a
// regular file. Follows a symbolic link, as reading does.
Reply stat_path(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Reply::failure(errno_text(errno));
  return Reply::success(Json{{"size", static_cast<std::uint64_t>(st.st_size)}, {"isFile", S_ISREG(st.st_mode)}});
}

Reply read_file(const std::string& path) {
  Bytes data;
  if (Reply r = read_bytes(path, data); !r.ok()) return r;
  return Reply::bytes(std::move(data));
}

Reply read_text_file(const std::string& path) {
  Bytes data;
  if (Reply r = read_bytes(path, data); !r.ok()) return r;
  return Reply::success(utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
}

Reply read_dir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Reply::failure(errno_text(errno));
  std::map<std::string, Json> entries;  // sorted by name
  const std::string prefix = path == "/" ? "/" : path + "/";
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool known = ::lstat((prefix + name).c_str(), &st) == 0;
    entries.emplace(name, Json{{"name", name},
                               {"isDirectory", known && S_ISDIR(st.st_mode)},
                               {"isFile", known && S_ISREG(st.st_mode)},
                               {"isSymlink", known && S_ISLNK(st.st_mode)}});
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return Reply::failure(errno_text(err));
  Json out = Json::array();
  for (auto& [name, entry] : entries) out.push_back(std::move(entry));
  return Reply::success(std::move(out));
}

}  // namespace

std::string not_granted_error(const std::string& path) {
  return "access to " + path + " was not granted: only files chosen, dropped or opened with Norva can be read";
}

void FileReadService::call(const std::string& op, Json args, std::shared_ptr<shell::ReplyHandle> reply,
                           shell::ServiceContext& ctx) {
  using Body = Reply (*)(const std::string&);
  static const std::map<std::string, Body> kOps = {
      {"exists", exists},     {"stat", stat_path}, {"read_file", read_file}, {"read_text_file", read_text_file},
      {"read_dir", read_dir},
  };
  const auto found = kOps.find(op);
  if (found == kOps.end()) {
    reply->send(Reply::failure("operation " + op + " is not available"));
    return;
  }
  const std::string path = shell::arg_string(args, "path");  // throws to the shell

  // A handed-out path may be read; so may the entries of a handed-out
  // directory, one level down. A directory is listed only when it was itself
  // handed out.
  const std::string normal = shell::normal_path(path);
  const bool granted = ctx.handed != nullptr && !normal.empty() &&
                       (ctx.handed->contains(normal) ||
                        (op != "read_dir" && !parent_of(normal).empty() && ctx.handed->contains(parent_of(normal))));
  if (!granted) {
    reply->send(Reply::failure(not_granted_error(path)));
    return;
  }
  ctx.workers->spawn([body = found->second, normal, reply] { reply->send(body(normal)); });
}

}  // namespace norva::services
