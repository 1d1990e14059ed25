// Folders the system names for the user.
#pragma once

#include <filesystem>

namespace norva::platform {

// The folder for temporary files (TMPDIR, else the system's usual one).
std::filesystem::path temp_dir();

// Creates `dir` and every missing parent with `mode`; false with errno set
// when that fails. An existing folder is no failure.
bool make_folder_with_parents(const std::filesystem::path& dir, int mode);

}  // namespace norva::platform
