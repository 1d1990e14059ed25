// Small POSIX file helpers shared by the code that reads and writes files.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/handle.hpp"
#include "util/outcome.hpp"

namespace norva {

using Bytes = std::vector<std::uint8_t>;

inline void close_descriptor(int fd) { ::close(fd); }

// Closes a descriptor on every way out of a scope.
using Fd = Handle<int, close_descriptor, -1>;

// The system's plain message for an errno value.
std::string errno_text(int err);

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

// The whole file. Reads until the end rather than trusting the size the
// file claims, so a file that grows or shrinks meanwhile is read as it is.
Outcome<Bytes> read_whole_file(const std::filesystem::path& file);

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
// the old content or the new, never a torn file. `dir` must exist. A failure
// leaves no temporary file behind.
Outcome<void> write_file_atomically(const std::filesystem::path& dir, const std::string& name, const std::uint8_t* data,
                                    std::size_t size);

// Whether `name` is one of the temporary files the two writers above make
// (".<name>.tmp-" and twelve small letters or digits), left behind when the
// process died between creating it and renaming it into place.
bool is_leftover_temporary_name(const std::string& name);

// Removes every such leftover from `dir` (plain files only, never what a
// link points at); nothing else there is touched. A missing `dir` has none.
void remove_leftover_temporaries(const std::filesystem::path& dir);

// The same, with the first `size` bytes of the file open as `source`, copied
// by the kernel (no buffer of their size in this process). A source that
// ends before `size` bytes fails, leaving the old file.
Outcome<void> write_file_atomically_from(const std::filesystem::path& dir, const std::string& name, int source,
                                         std::uint64_t size);

// A new file in `dir`'s file system with no name yet, open for reading and
// writing; closed unnamed, it leaves nothing behind. Invalid (errno set) where
// the file system has no such files.
Fd open_unnamed_file(const std::filesystem::path& dir);

// Whether `fd` is still a regular file with no name, of exactly `size` bytes.
Outcome<void> check_unnamed_file(int fd, std::uint64_t size);

// Replaces `dir`/`name` with the unnamed file open as `fd`, as the writers
// above do but without copying it: it is flushed to disk, linked beside the
// old file under a temporary name and renamed over it. One on another file
// system, or where it cannot be linked by its descriptor, is copied instead.
// Fails, leaving the old file, when `fd` is not an unnamed regular file of
// exactly `size` bytes.
Outcome<void> place_unnamed_file(const std::filesystem::path& dir, const std::string& name, int fd, std::uint64_t size);

}  // namespace norva
