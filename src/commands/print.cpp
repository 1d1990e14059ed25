#include "commands/print.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "commands/book_store.hpp"
#include "commands/commands.hpp"
#include "commands/file_io.hpp"

namespace norva::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "Norva";

bool keeps_character(gunichar c) {
  if (c == ' ' || c == '-' || c == '_') return true;
  if (g_unichar_isalpha(c)) return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool only_filler(const std::string& stem) {
  for (const char c : stem) {
    if (c != '_' && c != ' ') return false;
  }
  return true;
}

std::string trim_spaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// The longest prefix of at most `limit` bytes that ends on a character
// boundary (the stem is valid UTF-8: print_file_stem only copies whole
// characters).
std::string cut_utf8(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

fs::path print_base_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return g_get_tmp_dir();
}

std::string not_private(const fs::path& dir) {
  return "The print folder " + dir.string() +
         " is not a private folder of this user; remove it and print again";
}

bool is_private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

std::string print_file_stem(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back('_');  // a stray byte is not a character worth keeping
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (keeps_character(c)) {
      out.append(p, next);
    } else {
      out.push_back('_');
    }
    p = next;
  }
  return trim_spaces(out);
}

std::string print_file_name(const std::string& name) {
  static constexpr std::string_view kSuffix = ".pdf";
  std::string stem = print_file_stem(name);
  stem = trim_spaces(cut_utf8(stem, kMaxFileNameBytes - kSuffix.size()));
  if (only_filler(stem)) return "book.pdf";
  return stem + std::string(kSuffix);
}

std::optional<fs::path> print_dir(std::string& error) {
  const fs::path base = print_base_dir();
  const fs::path dir = base / kFolderName;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno != ENOENT || g_mkdir_with_parents(base.c_str(), 0700) != 0 ||
        (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) {
      error = errno_text(errno);
      return std::nullopt;
    }
  }
  // Whatever was there before us must be our own private folder, not a link
  // someone planted to make us write elsewhere or a folder others can read.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    error = errno_text(errno);
    return std::nullopt;
  }
  if (!is_private_dir(st)) {
    error = not_private(dir);
    return std::nullopt;
  }
  return dir;
}

std::string write_temp_pdf_and_open(AppHandle& app, const std::string& name, const Bytes& bytes) {
  std::string error;
  auto dir = print_dir(error);
  if (!dir) return error;

  // Work relative to the folder we checked, so it cannot be swapped between
  // the check and the write.
  Fd dfd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.fd < 0) return errno == ELOOP ? not_private(*dir) : errno_text(errno);
  struct stat st {};
  if (::fstat(dfd.fd, &st) != 0) return errno_text(errno);
  if (!is_private_dir(st)) return not_private(*dir);

  const std::string file_name = print_file_name(name);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = ".print-" + random_suffix() + ".tmp";
    fd = ::openat(dfd.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
    if (fd < 0 && errno != EEXIST) return errno_text(errno);
  }
  if (fd < 0) return errno_text(EEXIST);

  const bool written = write_all(fd, bytes.data(), bytes.size());
  const int write_err = errno;
  const bool closed = ::close(fd) == 0;
  const int close_err = errno;
  if (!written || !closed) {
    ::unlinkat(dfd.fd, temp.c_str(), 0);
    return errno_text(!written ? write_err : close_err);
  }
  // A later print of the same title replaces the earlier copy.
  if (::renameat(dfd.fd, temp.c_str(), dfd.fd, file_name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dfd.fd, temp.c_str(), 0);
    return errno_text(err);
  }

  return app.open_file_with_default_app(*dir / file_name);
}

Reply print_open(AppHandle& app, const std::string& name, const Bytes& bytes) {
  const std::string error = write_temp_pdf_and_open(app, name, bytes);
  return error.empty() ? Reply::success() : Reply::failure(error);
}

Reply print_open_stored(AppHandle& app, const std::string& id, const std::string& name) {
  std::string error;
  auto dir = books_dir(app, error);
  if (!dir) return Reply::failure(error);
  if (!is_acceptable_book_id(id)) return Reply::failure(kInvalidBookId);
  auto bytes = read_whole_file(*dir / id, error);
  if (!bytes) return Reply::failure(error);
  return print_open(app, name, *bytes);
}

}  // namespace norva::commands
