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

}  // namespace norva::commands
