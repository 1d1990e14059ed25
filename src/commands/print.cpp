/*
 * Places a PDF in a folder of the current user and opens it with the default application.
 * print_open_stored reads a book from the store and continues in print_open, which hands the bytes
 * to write_temp_pdf_and_open. There the folder from print_dir is opened and tested again, the
 * bytes go to a temporary file, and a rename gives that file a name made from the title. The
 * folder's type, owner and mode are tested before any byte is written.
 */
#include "commands/print.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "commands/book_store.hpp"
#include "commands/commands.hpp"
#include "platform/folders/folders.hpp"
#include "platform/unicode/unicode.hpp"
#include "util/file_io.hpp"

namespace norva::commands {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderName = "Norva";

// Dots and slashes are not kept, so a title can neither name another folder nor bring an extension
// of its own: "a.b/c" becomes "a_b_c".
bool keeps_character(char32_t c) {
  if (c == ' ' || c == '-' || c == '_') return true;
  return platform::is_letter(c) || platform::is_number(c);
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
  // Bytes of the form 10xxxxxx continue a character. For "aé", three bytes, and a limit of 2, s[2]
  // is such a byte, so end moves back to 1 and only "a" is kept.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

fs::path print_base_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value is passed over in favour of the temporary folder.
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  return platform::temp_dir();
}

std::string not_private(const fs::path& dir) {
  return "The print folder " + dir.string() + " is not a private folder of this user; remove it and print again";
}

// The mask takes in the set-ID and sticky bits too, so the mode has to be exactly 0700; 0750 and
// 01700 both fail.
bool is_private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

}  // namespace

std::string print_file_stem(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  std::string_view rest = name;
  // One underscore replaces each dropped character, so "Tom & Ann" gives "Tom _ Ann". The loop
  // relies on a length of at least 1, for invalid bytes too, to reach its end.
  while (!rest.empty()) {
    const platform::Utf8Char c = platform::first_utf8_char(rest);
    // A stray byte is not a character worth keeping.
    if (c.valid && keeps_character(c.code)) {
      out.append(rest.substr(0, c.length));
    } else {
      out.push_back('_');
    }
    rest.remove_prefix(c.length);
  }
  return trim_spaces(out);
}

std::string print_file_name(const std::string& name) {
  static constexpr std::string_view kSuffix = ".pdf";
  std::string stem = print_file_stem(name);
  // Room for the four bytes of ".pdf" is set aside before the cut. The second trim removes a space
  // that the cut may have left at the end.
  stem = trim_spaces(cut_utf8(stem, kMaxFileNameBytes - kSuffix.size()));
  if (only_filler(stem)) return "book.pdf";
  return stem + std::string(kSuffix);
}

Outcome<fs::path> print_dir() {
  const fs::path base = print_base_dir();
  const fs::path dir = base / kFolderName;
  // An existing entry is no error yet, as the tests below judge it. ENOENT means the base is
  // missing, so it is created and the mkdir tried once more.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (errno != ENOENT || !platform::make_folder_with_parents(base, 0700) ||
        (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) {
      return fail(errno_text(errno));
    }
  }
  // Whatever was there before us must be our own private folder, not a link
  // someone planted to make us write elsewhere or a folder others can read.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return fail(errno_text(errno));
  }
  if (!is_private_dir(st)) {
    return fail(not_private(dir));
  }
  return dir;
}

Outcome<void> write_temp_pdf_and_open(AppHandle& app, const std::string& name, const Bytes& bytes) {
  auto dir = print_dir();
  if (!dir) return dir.failure();

  // Work relative to the folder we checked, so it cannot be swapped between
  // the check and the write.
  Fd dfd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd) return fail(errno == ELOOP ? not_private(*dir) : errno_text(errno));
  struct stat st {};
  // The path may lead elsewhere by now than when print_dir looked, so the tests are repeated on
  // the descriptor, which stays with one folder.
  if (::fstat(dfd.get(), &st) != 0) return fail(errno_text(errno));
  if (!is_private_dir(st)) return fail(not_private(*dir));

  const std::string file_name = print_file_name(name);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = ".print-" + random_suffix() + ".tmp";
    fd = ::openat(dfd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (fd < 0) return fail(errno_text(EEXIST));

  const bool written = write_all(fd, bytes.data(), bytes.size());
  // errno is saved after each call, as the next may overwrite it. The file is closed even after a
  // failed write, and the write's error is then the one reported.
  const int write_err = errno;
  const bool closed = ::close(fd) == 0;
  const int close_err = errno;
  if (!written || !closed) {
    ::unlinkat(dfd.get(), temp.c_str(), 0);
    return fail(errno_text(!written ? write_err : close_err));
  }
  // A later print of the same title replaces the earlier copy.
  if (::renameat(dfd.get(), temp.c_str(), dfd.get(), file_name.c_str()) != 0) {
    // unlinkat may change errno, so the rename's error is kept first.
    const int err = errno;
    ::unlinkat(dfd.get(), temp.c_str(), 0);
    return fail(errno_text(err));
  }

  // The copy is left in place, since the application may still be reading it after this returns.
  return app.open_file_with_default_app(*dir / file_name);
}

Reply print_open(AppHandle& app, const std::string& name, const Bytes& bytes) {
  const auto opened = write_temp_pdf_and_open(app, name, bytes);
  return opened ? Reply::success() : Reply::failure(opened.error());
}

Reply print_open_stored(AppHandle& app, const std::string& id, const std::string& name) {
  auto dir = books_dir(app);
  if (!dir) return Reply::failure(dir.error());
  // The id becomes part of a path in the store, so it has to be accepted before it is joined to
  // the folder.
  if (!is_acceptable_book_id(id)) return Reply::failure(kInvalidBookId);
  auto bytes = read_whole_file(*dir / id);
  if (!bytes) return Reply::failure(bytes.error());
  return print_open(app, name, *bytes);
}

}  // namespace norva::commands
