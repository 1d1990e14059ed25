#include "services/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "util/file_io.hpp"
#include "util/outcome.hpp"
#include "util/text.hpp"

namespace norva::services {

namespace {

using shell::Bytes;
using shell::HandedFile;
using shell::Json;
using shell::Reply;

constexpr const char* kReplaced = "The file was replaced after it was given to Norva; open it again";
constexpr const char* kEntryIsLink = "Is a symbolic link, which is not followed inside a folder";
constexpr const char* kNotRegular = "Not a regular file";
constexpr const char* kTooLarge = "File too large (more than 200 MiB)";

std::string parent_of(const std::string& normal) {
  const std::size_t slash = normal.rfind('/');
  if (slash == std::string::npos || normal == "/") return {};
  return slash == 0 ? "/" : normal.substr(0, slash);
}

bool same_file(const struct stat& st, const HandedFile& handed) {
  // The kind is compared too: a freed inode number may come back at once
  // for the link that took the file's place.
  return handed.existed && static_cast<std::uint64_t>(st.st_dev) == handed.device &&
         static_cast<std::uint64_t>(st.st_ino) == handed.inode && (st.st_mode & S_IFMT) == handed.type;
}

// What a granted path names: a path the host handed out, or one entry of a
// folder it handed out. Every operation works on the lexically normal path
// it was granted by, so that "/handed/link/../x" cannot reach beyond
// "/handed" through a link.
struct Target {
  std::string path;                  // normal
  std::optional<HandedFile> handed;  // the path itself was handed out
  std::string folder;                // else: the handed folder ...
  HandedFile folder_file;            // ... as it was handed out
  std::string name;                  // ... and the entry's name in it
};

// The state of a path now, following it only when it was handed out as a
// link, and checked to be what was handed out.
Outcome<struct stat> look_handed(const std::string& path, const HandedFile& handed) {
  struct stat st {};
  if ((handed.link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return fail(errno_text(errno));
  if (!same_file(st, handed)) return fail(kReplaced);
  return st;
}

// The handed folder itself, opened and checked to be the one handed out.
Outcome<Fd> open_folder(const std::string& path, const HandedFile& handed) {
  if (auto now = look_handed(path, handed); !now) return now.failure();
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (handed.link ? 0 : O_NOFOLLOW)));
  if (!fd) return fail(errno == ELOOP ? kReplaced : errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!same_file(st, handed)) return fail(kReplaced);
  return fd;
}

// What the target names now, without opening it (opening a device or a pipe
// can itself block or have effects). A link inside a folder is reported as
// itself. For an entry, `dir` receives its checked folder.
Outcome<struct stat> look(const Target& t, Fd& dir) {
  if (t.handed) return look_handed(t.path, *t.handed);
  auto folder = open_folder(t.folder, t.folder_file);
  if (!folder) return folder.failure();
  dir = std::move(folder).value();
  struct stat st {};
  if (::fstatat(dir.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text(errno));
  return st;
}

struct Opened {
  Fd fd;
  std::uint64_t size = 0;
};

// Opens the target for reading when it is a regular file, and makes sure the
// file opened is the one looked at: a pipe, a device or a link swapped in
// between is refused, never read from.
Outcome<Opened> open_regular(const Target& t) {
  Fd dir;
  auto seen = look(t, dir);
  if (!seen) return seen.failure();
  const struct stat& st = *seen;
  if (S_ISLNK(st.st_mode)) return fail(kEntryIsLink);
  if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Fd fd(t.handed ? ::open(t.path.c_str(), flags | (t.handed->link ? 0 : O_NOFOLLOW))
                 : ::openat(dir.get(), t.name.c_str(), flags | O_NOFOLLOW));
  if (!fd) return fail(errno == ELOOP ? kReplaced : errno_text(errno));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(errno_text(errno));
  if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return fail(kReplaced);
  return Opened{std::move(fd), static_cast<std::uint64_t>(opened.st_size)};
}

// The whole file, read up to one byte past the limit: a file that grows
// while it is read, or holds more than it claims, is refused as soon as it
// is known to be too large.
Outcome<Bytes> read_bytes(const Target& t) {
  auto file = open_regular(t);
  if (!file) return file.failure();
  if (file->size > kMaxReadBytes) return fail(kTooLarge);
  Bytes out;
  out.reserve(static_cast<std::size_t>(file->size));
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const std::size_t room = kMaxReadBytes + 1 - out.size();
    const ssize_t n = ::read(file->fd.get(), buf, std::min(sizeof buf, room));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
    if (out.size() > kMaxReadBytes) return fail(kTooLarge);
  }
}

Reply exists(const Target& t) {
  Fd dir;
  const auto seen = look(t, dir);
  if (seen) return Reply::success(true);
  if (seen.error() == errno_text(ENOENT) || seen.error() == errno_text(ENOTDIR)) return Reply::success(false);
  return Reply::failure(seen.error());
}

// What the page needs to know before it reads a file: its size (so that a
// file too large to open is refused without reading it) and whether it is a
// regular file, which is all that is ever read. A handed-out link tells of
// its target; a link inside a folder tells of itself.
Reply stat_path(const Target& t) {
  Fd dir;
  const auto seen = look(t, dir);
  if (!seen) return Reply::failure(seen.error());
  return Reply::success(Json{{"size", static_cast<std::uint64_t>(seen->st_size)}, {"isFile", S_ISREG(seen->st_mode)}});
}

// The opened file itself is the answer: the channel hands its descriptor to
// the page, which reads the size known now, so neither side copies the bytes
// on the way. A file that grows afterwards is read only as far as it was.
Reply read_file(const Target& t) {
  auto file = open_regular(t);
  if (!file) return Reply::failure(file.error());
  if (file->size > kMaxReadBytes) return Reply::failure(kTooLarge);
  return Reply::file(std::move(file->fd), file->size);
}

Reply read_text_file(const Target& t) {
  const auto data = read_bytes(t);
  if (!data) return Reply::failure(data.error());
  return Reply::success(utf8_lossy(std::string_view(reinterpret_cast<const char*>(data->data()), data->size())));
}

Reply read_dir(const Target& t) {
  auto folder = open_folder(t.path, *t.handed);
  if (!folder) return Reply::failure(folder.error());
  DIR* dir = ::fdopendir(folder->get());
  if (dir == nullptr) return Reply::failure(errno_text(errno));
  folder->release();                    // the stream owns it now
  std::map<std::string, Json> entries;  // sorted by name
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const bool known = ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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
  using Body = Reply (*)(const Target&);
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
  Target target;
  target.path = shell::normal_path(path);
  if (ctx.handed != nullptr && !target.path.empty()) {
    target.handed = ctx.handed->find(target.path);
    const std::string parent = parent_of(target.path);
    if (!target.handed && op != "read_dir" && !parent.empty()) {
      if (auto folder = ctx.handed->find(parent)) {
        target.folder = parent;
        target.folder_file = *folder;
        target.name = target.path.substr(target.path.rfind('/') + 1);
      }
    }
  }
  if (!target.handed && target.folder.empty()) {
    reply->send(Reply::failure(not_granted_error(path)));
    return;
  }
  // On the service's own readers: a read that hangs (a stalled network
  // mount) holds one of them, never the workers every command needs, and
  // nothing waits for it when the program quits.
  readers_.spawn([body = found->second, target = std::move(target), reply] { reply->send(body(target)); });
}

}  // namespace norva::services
