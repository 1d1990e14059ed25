// Where files the page downloads are saved: the user's download folder,
// under the name the page chose, never over a file that is already there.
#pragma once

#include <filesystem>
#include <string>

#include "shell/host.hpp"
#include "util/outcome.hpp"

namespace norva::shell {

// The user's download folder: the one the desktop names (empty or null when
// it names none), else Downloads in the home folder.
std::filesystem::path download_folder(const char* desktop_download_dir, const char* home);

// The name a download is saved under: the last segment of the suggested
// name without control characters, or "download" when nothing is left.
std::string download_file_name(const std::string& suggested);

// The n-th name tried for `name`: the name itself for 0, then "Book (1).epub",
// "Book (2).epub", … (the number goes before the extension), shortened on a
// character boundary so the whole name still fits a file-name component.
std::string numbered_file_name(const std::string& name, int n);

// Creates `dir` when missing and claims the first free name of
// numbered_file_name in it by creating an empty file there (so two
// downloads at once never get the same name). The claimed path, or the
// system's text of why none could be claimed.
Outcome<std::filesystem::path> claim_download_path(const std::filesystem::path& dir, const std::string& suggested);

// The path as the user knows it: the home folder shown as "~".
std::string display_path(const std::filesystem::path& path, const char* home);

// What the page hears of each download: where it went, or why it did not.
inline constexpr const char* kDownloadDoneEvent = "download-done";
inline constexpr const char* kDownloadFailedEvent = "download-failed";

// A download that failed: the empty file that claimed its name (null when
// none was claimed) is removed, while a file with bytes in it is left, since
// only the empty claim is ours. Answers the "download-failed" payload: the
// claimed name, and why (the reason the name could not be claimed, else the
// engine's, else a plain one).
Json failed_download(const char* claimed, const char* refused_early, const char* engine_error);

// The "download-done" payload: the engine's destination (the claimed path
// when it names none), its name, and the path as the user knows it.
Json finished_download(const char* destination, const char* claimed, const char* home);

}  // namespace norva::shell
