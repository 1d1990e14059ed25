// The native book store: one plain file per stored book, named by its library
// id, in <app data>/books.
#include "commands/book_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "commands/commands.hpp"
#include "util/file_io.hpp"

namespace norva::commands {

namespace fs = std::filesystem;

namespace {

// The store directory and the id both check out: the book's path.
Outcome<fs::path> book_path(AppHandle& app, const std::string& id) {
  auto dir = books_dir(app);
  if (!dir) return dir.failure();
  if (!is_acceptable_book_id(id)) return fail(kInvalidBookId);
  return *dir / id;
}

}  // namespace

Outcome<fs::path> books_dir(AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return data.failure();
  return *data / shell::kBooksFolder;
}

// No library id holds a separator or a control character, so refusing them
// costs nothing and keeps every book inside the store directory.
bool is_acceptable_book_id(const std::string& id) { return is_plain_entry_name(id); }

namespace {

// Writes the book through `write(dir)`, which replaces the file in one step,
// so a crash leaves either the old book or the new one, never a truncated
// file.
template <class Write>
Reply save_book(AppHandle& app, const std::string& id, Write write) {
  auto path = book_path(app, id);
  if (!path) return Reply::failure(path.error());
  const fs::path dir = path->parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Reply::failure(ec.message());
  if (auto written = write(dir); !written) return Reply::failure(written.error());
  return Reply::success();
}

}  // namespace

Reply book_save(AppHandle& app, const std::string& id, const Bytes& bytes) {
  return save_book(app, id,
                   [&](const fs::path& dir) { return write_file_atomically(dir, id, bytes.data(), bytes.size()); });
}

Reply book_save_sealed(AppHandle& app, const std::string& id, const shell::SealedBytes& file) {
  return save_book(app, id, [&](const fs::path& dir) {
    return file.landed ? place_unnamed_file(dir, id, file.fd.get(), file.size)
                       : write_file_atomically_from(dir, id, file.fd.get(), file.size);
  });
}

void remove_leftover_saves(AppHandle& app) {
  if (auto dir = books_dir(app)) remove_leftover_temporaries(*dir);
}

Reply book_load(AppHandle& app, const std::string& id) {
  auto path = book_path(app, id);
  if (!path) return Reply::failure(path.error());
  // The open file itself is the answer: the channel hands its descriptor to
  // the page where it can, so the host never holds the book's bytes.
  Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Reply::failure(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Reply::failure(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return Reply::failure(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return Reply::failure("not a regular file");
  return Reply::file(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

Reply book_exists(AppHandle& app, const std::string& id) {
  auto path = book_path(app, id);
  struct stat st {};
  return Reply::success(path && ::stat(path->c_str(), &st) == 0);
}

Reply book_delete(AppHandle& app, const std::string& id) {
  auto path = book_path(app, id);
  if (!path) return Reply::failure(path.error());
  if (::unlink(path->c_str()) != 0) return Reply::failure(errno_text(errno));
  return Reply::success();
}

}  // namespace norva::commands
