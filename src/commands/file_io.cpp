/*
 * Writes files through raw descriptors: a loop that pushes out a whole buffer, a test for entry
 * names, and a replacement of a file by rename that uses the loop. The replacement creates,
 * writes, flushes, closes and renames in that order, and an error between creation and rename
 * removes the temporary file. Error reasons travel in errno, so it has to be read before another
 * call can change it.
 */
#include "commands/file_io.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace norva::commands {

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
    // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
    // signed and count as control characters.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Both bounds are inclusive and sizeof counts the closing NUL: 37 - 2 gives 35, the index of
  // '9'.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string s(12, '0');
  for (char& c : s) c = kAlphabet[pick(rng)];
  return s;
}

std::string write_file_atomically(const std::filesystem::path& dir, const std::string& name,
                                  const std::uint8_t* data, std::size_t size) {
  // The name only makes a leftover recognisable; shortened to stay within
  // the file-name limit.
  const std::string stem = "." + name.substr(0, 200) + ".tmp-";
  std::filesystem::path temp;
  int fd_raw = -1;
  for (int attempt = 0; attempt < 100 && fd_raw < 0; ++attempt) {
    temp = dir / (stem + random_suffix());
    fd_raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // O_EXCL reports a taken name as EEXIST, which only draws another suffix.
    if (fd_raw < 0 && errno != EEXIST) return std::strerror(errno);
  }
  if (fd_raw < 0) return std::strerror(EEXIST);
  Fd fd(fd_raw);

  auto fail = [&](int err) {
    if (fd.fd >= 0) ::close(fd.release());
    ::unlink(temp.c_str());
    return std::string(std::strerror(err));
  };
  if (!write_all(fd.fd, data, size)) return fail(errno);
  if (::fsync(fd.fd) != 0) return fail(errno);
  // release() clears the descriptor first, so neither fail nor the destructor closes it twice.
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), (dir / name).c_str()) != 0) return fail(errno);

  // Makes the rename itself durable; the new content is in place either way.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.fd >= 0) ::fsync(dfd.fd);
  return {};
}

}  // namespace norva::commands
