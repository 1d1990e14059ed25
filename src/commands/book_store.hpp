// Pieces of the book store that printing shares.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/host.hpp"

namespace norva::commands {

inline constexpr const char* kInvalidBookId = "invalid book id";

// <app data>/books, not created here; nullopt with the display text in
// `error` when the data directory cannot be resolved.
std::optional<std::filesystem::path> books_dir(shell::AppHandle& app, std::string& error);

// The whole file, or nullopt with the system's text for the failure.
std::optional<shell::Bytes> read_whole_file(const std::filesystem::path& file, std::string& error);

// The system's plain message for an errno value.
std::string errno_text(int err);

}  // namespace norva::commands
