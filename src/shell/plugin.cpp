/*
 * Keeps the record of the paths handed to the page, each with the identity its file had at that
 * moment. Adding and looking up both bring the path to the same normal form first, so different
 * spellings of one path meet in one entry, and a mutex guards the map.
 */
#include "shell/plugin.hpp"

#include <sys/stat.h>

#include <vector>

namespace norva::shell {

// Works on the text alone and follows no symbolic links. "/a/./b//../c/" gives "/a/c", ".." at the
// root stays at the root, and an empty or relative path gives the empty string, which callers
// treat as no match.
std::string normal_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

void HandedPaths::add(const std::string& path) {
  auto n = normal_path(path);
  if (n.empty()) return;
  HandedFile file;
  struct stat st {};
  if (::lstat(n.c_str(), &st) == 0) {
    file.link = S_ISLNK(st.st_mode);
    // For a link the second stat overwrites `st` with the target, so the identity below is the
    // target's. A dangling link is recorded as a link that did not exist.
    file.existed = !file.link || ::stat(n.c_str(), &st) == 0;
    if (file.existed) {
      file.device = static_cast<std::uint64_t>(st.st_dev);
      file.inode = static_cast<std::uint64_t>(st.st_ino);
      file.type = static_cast<unsigned>(st.st_mode & S_IFMT);
    }
  }
  // The lock is taken only after the file system calls, so a slow disk does not hold up lookups. A
  // path with no file is recorded too, with `existed` false.
  std::lock_guard<std::mutex> g(mutex_);
  paths_.insert_or_assign(std::move(n), file);
}

bool HandedPaths::contains(const std::string& path) const { return find(path).has_value(); }

std::optional<HandedFile> HandedPaths::find(const std::string& path) const {
  auto n = normal_path(path);
  if (n.empty()) return std::nullopt;
  std::lock_guard<std::mutex> g(mutex_);
  auto it = paths_.find(n);
  if (it == paths_.end()) return std::nullopt;
  // Returned as a copy, so it stays valid after the lock is released even if the path is added
  // again.
  return it->second;
}

}  // namespace norva::shell
