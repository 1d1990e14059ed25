#pragma once

#include <vector>

#include "shell/app.hpp"

namespace norva {

// The database the page opens; the SQL service applies its migrations.
inline constexpr const char* kDatabaseName = "sqlite:norva.db";

std::vector<shell::Migration> library_migrations();

}  // namespace norva
