// Small POSIX file helpers shared by the code that reads and writes files.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace norva::commands {

// Closes a descriptor on every way out of a scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Writes all of `data`, retrying short and interrupted writes.
bool write_all(int fd, const std::uint8_t* data, std::size_t size);

// Appends everything left to read from `fd` to `out` (a std::string or a
// byte vector), retrying interrupted reads. False, with errno set, when a
// read fails; what was read before stays in `out`.
template <class Buffer>
bool read_all(int fd, Buffer& out) {
  std::uint8_t buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
}

// A plain entry name of one folder: nothing that could name another place
// (separators, "." and ".."), and no control characters, which would only
// make trouble in a file name. A backslash is refused too, being a separator
// elsewhere.
bool is_plain_entry_name(const std::string& name);

// Twelve random letters and digits, for names of temporary files.
std::string random_suffix();

// Replaces `dir`/`name` with `data` in one step: the bytes go to a fresh
// temporary file beside it (".<name>.tmp-<random>") that is flushed to disk
// and renamed over the old file, so a crash or a failed write leaves either
// the old content or the new, never a torn file. `dir` must exist. "" on
// success, otherwise the system's text for what failed; a failure leaves no
// temporary file behind.
std::string write_file_atomically(const std::filesystem::path& dir, const std::string& name,
                                  const std::uint8_t* data, std::size_t size);

}  // namespace norva::commands
