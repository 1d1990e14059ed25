/*
 * Picks the folder and name for a download, reserves the name on disk, and builds the payloads
 * that report how it ended. The suggested name is first reduced to one file-name component, then
 * numbered until an exclusive create succeeds. The empty file this leaves marks the claim, and a
 * failed download deletes it only while it is still empty.
 */
#include "shell/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace norva::shell {

namespace fs = std::filesystem;

namespace {

// One file-name component on the usual file systems, in bytes.
constexpr std::size_t kNameMax = 255;
constexpr int kMaxTries = 10000;

// The longest prefix of `s` of at most `bytes` bytes that does not end
// inside a UTF-8 sequence.
std::string utf8_prefix(const std::string& s, std::size_t bytes) {
  if (s.size() <= bytes) return s;
  // s[end] is the first byte cut off; while it is a continuation byte, the cut moves back to the
  // start of its character. "aé" is 3 bytes, so a limit of 2 gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

fs::path download_folder(const char* desktop_download_dir, const char* home) {
  if (desktop_download_dir && *desktop_download_dir) return fs::path(desktop_download_dir);
  return fs::path(home && *home ? home : "/") / "Downloads";
}

std::string download_file_name(const std::string& suggested) {
  std::string name = suggested;
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string clean;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    // Compared as unsigned, since a signed char would make UTF-8 bytes negative and drop them.
    if (c >= 0x20 && c != 0x7f) clean.push_back(ch);
  }
  if (clean.empty() || clean == "." || clean == "..") return "download";
  return utf8_prefix(clean, kNameMax);
}

std::string numbered_file_name(const std::string& name, int n) {
  if (n <= 0) return name;
  // A leading dot starts a hidden name, not an extension.
  const auto dot = name.find_last_of('.');
  // ".profile" becomes ".profile (1)", and "a.tar.gz" becomes "a.tar (1).gz".
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : "";
  const std::string mark = " (" + std::to_string(n) + ")";
  // Compared before subtracting because size_t would wrap. For a 255-byte name ending in ".epub"
  // and n = 12, mark and extension take 5 bytes each, leaving 245 for the stem.
  const std::size_t room = kNameMax > mark.size() + ext.size() ? kNameMax - mark.size() - ext.size() : 0;
  return utf8_prefix(stem, room) + mark + ext;
}

Outcome<fs::path> claim_download_path(const fs::path& dir, const std::string& suggested) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  const std::string name = download_file_name(suggested);
  for (int n = 0; n < kMaxTries; ++n) {
    fs::path candidate = dir / numbered_file_name(name, n);
    // O_EXCL makes the test and the creation one step; an existing name, even a dangling link,
    // gives EEXIST and the next number is tried.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail(std::strerror(EEXIST));
}

std::string display_path(const fs::path& path, const char* home) {
  std::string p = path.string();
  if (!home || !*home) return p;
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  // The slash test keeps "/home/user2/x" from matching the home "/home/user".
  if (p.size() > h.size() && p.compare(0, h.size(), h) == 0 && p[h.size()] == '/') return "~" + p.substr(h.size());
  return p;
}

Json failed_download(const char* claimed, const char* refused_early, const char* engine_error) {
  std::string name;
  if (claimed) {
    std::error_code ec;
    // A size that cannot be read also leaves the file alone.
    if (fs::file_size(claimed, ec) == 0 && !ec) fs::remove(claimed, ec);
    name = fs::path(claimed).filename().string();
  }
  const std::string why = refused_early ? refused_early : (engine_error ? engine_error : "the download failed");
  return Json{{"name", name}, {"error", why}};
}

Json finished_download(const char* destination, const char* claimed, const char* home) {
  const fs::path path = destination && *destination ? destination : (claimed ? claimed : "");
  return Json{{"path", path.string()}, {"name", path.filename().string()}, {"shown", display_path(path, home)}};
}

}  // namespace norva::shell
