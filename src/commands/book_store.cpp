// The native book store: one plain file per stored book, named by its library
// id, in <app data>/books.
#include "commands/book_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "commands/commands.hpp"
#include "commands/file_io.hpp"

namespace norva::commands {

namespace fs = std::filesystem;

namespace {

// Creates a fresh file next to where the book goes. The id is only there to
// make a leftover recognisable, so a long one is shortened to keep the name
// within the file-name limit.
int create_temp_beside(const fs::path& dir, const std::string& id, fs::path& temp, int& err) {
  const std::string stem = "." + id.substr(0, 200) + ".tmp-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir / (stem + random_suffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      err = errno;
      return -1;
    }
  }
  err = EEXIST;
  return -1;
}

// Replaces the book in one step: the bytes go to a temporary file that is
// flushed to disk and then renamed over the old book, so a crash leaves
// either the old book or the new one, never a truncated file.
std::optional<std::string> replace_file(const fs::path& dir, const std::string& id,
                                        const Bytes& bytes) {
  fs::path temp;
  int err = 0;
  Fd fd(create_temp_beside(dir, id, temp, err));
  if (fd.fd < 0) return errno_text(err);

  auto fail = [&](int e) {
    if (fd.fd >= 0) ::close(fd.release());
    ::unlink(temp.c_str());
    return std::optional<std::string>(errno_text(e));
  };
  if (!write_all(fd.fd, bytes.data(), bytes.size())) return fail(errno);
  if (::fsync(fd.fd) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), (dir / id).c_str()) != 0) return fail(errno);

  // Makes the rename itself durable; the book is already in place either way.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.fd >= 0) ::fsync(dfd.fd);
  return std::nullopt;
}

// The store directory and the id both check out: the book's path.
std::optional<fs::path> book_path(AppHandle& app, const std::string& id, std::string& error) {
  auto dir = books_dir(app, error);
  if (!dir) return std::nullopt;
  if (!is_acceptable_book_id(id)) {
    error = kInvalidBookId;
    return std::nullopt;
  }
  return *dir / id;
}

}  // namespace

std::string errno_text(int err) { return std::strerror(err); }

std::optional<fs::path> books_dir(AppHandle& app, std::string& error) {
  fs::path data;
  if (!app.app_data_dir(data, error)) return std::nullopt;
  return data / "books";
}

std::optional<Bytes> read_whole_file(const fs::path& file, std::string& error) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) {
    error = errno_text(errno);
    return std::nullopt;
  }
  struct stat st {};
  Bytes out;
  if (::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno_text(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// A plain entry name of the store directory: nothing that could name another
// place (separators, "." and ".."), and no control characters, which no
// library id holds and which would only make trouble in a file name.
bool is_acceptable_book_id(const std::string& id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

Reply book_save(AppHandle& app, const std::string& id, const Bytes& bytes) {
  std::string error;
  auto path = book_path(app, id, error);
  if (!path) return Reply::failure(error);
  const fs::path dir = path->parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Reply::failure(ec.message());
  if (auto failed = replace_file(dir, id, bytes)) return Reply::failure(*failed);
  return Reply::success();
}

Reply book_load(AppHandle& app, const std::string& id) {
  std::string error;
  auto path = book_path(app, id, error);
  if (!path) return Reply::failure(error);
  auto bytes = read_whole_file(*path, error);
  if (!bytes) return Reply::failure(error);
  return Reply::bytes(std::move(*bytes));
}

Reply book_exists(AppHandle& app, const std::string& id) {
  std::string error;
  auto path = book_path(app, id, error);
  struct stat st {};
  return Reply::success(path && ::stat(path->c_str(), &st) == 0);
}

Reply book_delete(AppHandle& app, const std::string& id) {
  std::string error;
  auto path = book_path(app, id, error);
  if (!path) return Reply::failure(error);
  if (::unlink(path->c_str()) != 0) return Reply::failure(errno_text(errno));
  return Reply::success();
}

}  // namespace norva::commands
