// Read-only file access for the page, limited to what the host handed it in
// this run: paths from the open dialog, dropped files, documents the system
// opened with Norva, and the entries of a handed-out directory.
#pragma once

#include <string>

#include "shell/plugin.hpp"

namespace norva::services {

// Operations, each with {path}:
//   exists -> bool, stat -> {size, isFile} (of the target of a symbolic
//   link), read_file -> bytes, read_text_file -> text (invalid UTF-8
//   becomes U+FFFD), read_dir -> [{name, isDirectory, isFile, isSymlink}]
//   sorted by name (a symbolic link is reported as itself, not its target).
// Failures carry the system's display text ("No such file or directory").
class FileReadService : public shell::Service {
 public:
  std::string name() const override { return "fs"; }
  void call(const std::string& op, shell::Json args, std::shared_ptr<shell::ReplyHandle> reply,
            shell::ServiceContext& ctx) override;
};

// The refusal for a path the page was not given.
std::string not_granted_error(const std::string& path);

}  // namespace norva::services
