// Pieces of the book store that printing shares.
#pragma once

#include <filesystem>
#include <string>

#include "shell/host.hpp"
#include "util/outcome.hpp"

namespace norva::commands {

inline constexpr const char* kInvalidBookId = "invalid book id";

// <app data>/books, not created here; a failure with the display text when
// the data directory cannot be resolved.
Outcome<std::filesystem::path> books_dir(shell::AppHandle& app);

}  // namespace norva::commands
