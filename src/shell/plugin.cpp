#include "shell/plugin.hpp"

#include <vector>

namespace norva::shell {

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
  std::lock_guard<std::mutex> g(mutex_);
  paths_.insert(std::move(n));
}

bool HandedPaths::contains(const std::string& path) const {
  auto n = normal_path(path);
  if (n.empty()) return false;
  std::lock_guard<std::mutex> g(mutex_);
  return paths_.count(n) > 0;
}

}  // namespace norva::shell
