#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

namespace norva {

std::string errno_text(int err) { return std::strerror(err); }

Outcome<Bytes> read_whole_file(const std::filesystem::path& file) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno_text(errno));
  struct stat st {};
  Bytes out;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  if (!read_all(fd.get(), out)) return fail(errno_text(errno));
  return out;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool is_plain_entry_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

namespace {

// The temporary files of replace_file: ".<name>" then this mark and a
// random suffix.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kSuffixLength = 12;

}  // namespace

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string s(kSuffixLength, '0');
  for (char& c : s) c = kAlphabet[pick(rng)];
  return s;
}

bool is_leftover_temporary_name(const std::string& name) {
  if (name.size() < 1 + 1 + kTemporaryMark.size() + kSuffixLength || name[0] != '.') return false;
  const std::size_t mark = name.size() - kSuffixLength - kTemporaryMark.size();
  if (name.compare(mark, kTemporaryMark.size(), kTemporaryMark) != 0) return false;
  for (std::size_t i = name.size() - kSuffixLength; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return mark > 1;
}

void remove_leftover_temporaries(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (!is_leftover_temporary_name(entry.path().filename().string()) || entry.is_symlink(type_ec) ||
        !entry.is_regular_file(type_ec)) {
      continue;
    }
    std::error_code rm_ec;
    fs::remove(entry.path(), rm_ec);
  }
}

namespace {

// ".<name>.tmp-", which a random suffix completes into a temporary's name.
// The name only makes a leftover recognisable; shortened, on a character
// boundary, to stay within the file-name limit.
std::string temporary_stem(const std::string& name) {
  std::size_t keep = std::min<std::size_t>(name.size(), 200);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + std::string(kTemporaryMark);
}

// Makes the rename into `dir` durable; the new content is in place either way.
void sync_folder(const std::filesystem::path& dir) {
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
}

// Renames `temp` over `target`. The file it replaces goes when its last name
// and descriptor do, and its blocks and cached pages are freed then: for a
// large book tens of milliseconds, which the writer need not wait for. So it
// is held open across the rename, and a large one let go on a thread of its
// own.
int rename_over(const std::filesystem::path& temp, const std::filesystem::path& target) {
  Fd old(::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (::rename(temp.c_str(), target.c_str()) != 0) return errno;
  constexpr off_t kLarge = off_t{1} << 20;
  struct stat st {};
  if (old && ::fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kLarge) {
    try {
      std::thread([held = std::move(old)]() mutable { held = Fd(); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: it is let go here instead.
    }
  }
  return 0;
}

// Writes `dir`/`name` through a fresh temporary file that `fill` writes and
// that is flushed and renamed over the old one. `fill` answers false with
// errno set when it fails.
template <class Fill>
Outcome<void> replace_file(const std::filesystem::path& dir, const std::string& name, Fill fill) {
  const std::string stem = temporary_stem(name);
  std::filesystem::path temp;
  int fd_raw = -1;
  for (int attempt = 0; attempt < 100 && fd_raw < 0; ++attempt) {
    temp = dir / (stem + random_suffix());
    fd_raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_raw < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (fd_raw < 0) return fail(errno_text(EEXIST));
  Fd fd(fd_raw);

  auto give_up = [&](int err) {
    if (fd) ::close(fd.release());
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  if (!fill(fd.get())) return give_up(errno);
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (::close(fd.release()) != 0) return give_up(errno);
  if (const int err = rename_over(temp, dir / name); err != 0) return give_up(err);
  sync_folder(dir);
  return {};
}

// Copies `size` bytes from the start of `source` to `out`: by the kernel
// where it can, else through a small buffer.
bool copy_from(int source, int out, std::uint64_t size) {
  off_t offset = 0;
  bool by_kernel = true;
  std::vector<std::uint8_t> buf;
  while (static_cast<std::uint64_t>(offset) < size) {
    const std::uint64_t left = size - static_cast<std::uint64_t>(offset);
    if (by_kernel) {
      const ssize_t n =
          ::sendfile(out, source, &offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1U << 30)));
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != ENOSYS) return false;
      by_kernel = false;  // a source the kernel cannot send from
      buf.resize(std::size_t{64} * 1024);
    }
    const ssize_t n =
        ::pread(source, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size())), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(out, buf.data(), static_cast<std::size_t>(n))) return false;
    offset += n;
  }
  if (static_cast<std::uint64_t>(offset) == size) return true;
  errno = EIO;  // the source ended early
  return false;
}

}  // namespace

Outcome<void> write_file_atomically(const std::filesystem::path& dir, const std::string& name, const std::uint8_t* data,
                                    std::size_t size) {
  return replace_file(dir, name, [&](int fd) { return write_all(fd, data, size); });
}

Outcome<void> write_file_atomically_from(const std::filesystem::path& dir, const std::string& name, int source,
                                         std::uint64_t size) {
  return replace_file(dir, name, [&](int fd) { return copy_from(source, fd, size); });
}

Fd open_unnamed_file(const std::filesystem::path& dir) {
  return Fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
}

namespace {

// The status of `fd` when it is still a regular file with no name, of
// exactly `size` bytes.
Outcome<struct stat> unnamed_file_status(int fd, std::uint64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 0) return fail("the file is no longer a fresh unnamed file");
  if (static_cast<std::uint64_t>(st.st_size) != size) return fail("the file is not the size it was said to be");
  return st;
}

}  // namespace

Outcome<void> check_unnamed_file(int fd, std::uint64_t size) {
  if (auto st = unnamed_file_status(fd, size); !st) return st.failure();
  return {};
}

Outcome<void> place_unnamed_file(const std::filesystem::path& dir, const std::string& name, int fd,
                                 std::uint64_t size) {
  const auto st = unnamed_file_status(fd, size);
  if (!st) return st.failure();
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0) return fail(errno_text(errno));
  // A file on another disk cannot be linked here: it is copied instead.
  if (folder.st_dev != st->st_dev) return write_file_atomically_from(dir, name, fd, size);

  // Its content reaches the disk before any name does, as for a copy.
  if (::fsync(fd) != 0) return fail(errno_text(errno));
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const std::string stem = temporary_stem(name);
  std::filesystem::path temp;
  bool linked = false;
  for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
    temp = dir / (stem + random_suffix());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      linked = true;
    } else if (errno != EEXIST) {
      // Without /proc the file can still be copied into place.
      if (errno == ENOENT || errno == EXDEV) return write_file_atomically_from(dir, name, fd, size);
      return fail(errno_text(errno));
    }
  }
  if (!linked) return fail(errno_text(EEXIST));
  if (const int err = rename_over(temp, dir / name); err != 0) {
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  sync_folder(dir);
  return {};
}

}  // namespace norva
