// Small POSIX file helpers shared by the commands that write files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

// Twelve random letters and digits, for names of temporary files.
std::string random_suffix();

}  // namespace norva::commands
