// Printing: the book goes out as a PDF copy that the system's PDF viewer opens.
#pragma once

#include <filesystem>
#include <string>

#include "shell/host.hpp"
#include "util/outcome.hpp"

namespace norva::commands {

// File names are limited to this many bytes on the file systems we write to.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// The copy's file name for a title: its stem cut to fit the file-name limit,
// then ".pdf"; "book.pdf" when nothing but "_" and blanks is left.
std::string print_file_name(const std::string& name);

// The private per-user folder the copies go to, created when missing. Refused
// when something else (a link, another user's folder, a folder others can
// read) sits at its place, with the reason.
Outcome<std::filesystem::path> print_dir();

// Writes the copy and hands it to the default application.
Outcome<void> write_temp_pdf_and_open(shell::AppHandle& app, const std::string& name, const shell::Bytes& bytes);

}  // namespace norva::commands
