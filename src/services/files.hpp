// Read-only file access for the page, limited to what the host handed it in
// this run: paths from the open dialog, dropped files, documents the system
// opened with Norva, and the entries of a handed-out directory.
#pragma once

#include <cstdint>
#include <string>

#include "shell/plugin.hpp"
#include "shell/worker_pool.hpp"

namespace norva::services {

// The most a read answers; a larger file is refused, never read whole.
inline constexpr std::uint64_t kMaxReadBytes = 200ull * 1024 * 1024;

// Operations, each with {path}:
//   exists -> bool, stat -> {size, isFile}, read_file -> bytes,
//   read_text_file -> text (invalid UTF-8 becomes U+FFFD),
//   read_dir -> [{name, isDirectory, isFile, isSymlink}] sorted by name.
// Only regular files are read. A handed-out path must still name the file
// it named when it was handed out (a symbolic link the user chose is
// followed, to that same file); a symbolic link inside a handed-out folder
// is reported as itself and never followed.
// Failures carry the system's display text ("No such file or directory").
class FileReadService : public shell::Service {
 public:
  std::string name() const override { return "fs"; }
  void call(const std::string& op, shell::Json args, std::shared_ptr<shell::ReplyHandle> reply,
            shell::ServiceContext& ctx) override;

 private:
  shell::WorkerPool readers_{4};
};

// The refusal for a path the page was not given.
std::string not_granted_error(const std::string& path);

}  // namespace norva::services
