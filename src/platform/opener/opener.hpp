// Hands an address or a file to the user's default application for it,
// without waiting for that application.
#pragma once

#include <filesystem>
#include <string>

#include "util/outcome.hpp"

namespace norva::platform {

// A web, mail or telephone address (never through a shell command line).
Outcome<void> open_uri_with_default_app(const std::string& uri);

// A local file, by the application registered for its type.
Outcome<void> open_file_with_default_app(const std::filesystem::path& file);

}  // namespace norva::platform
