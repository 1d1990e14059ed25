// The user's keyring: secrets kept under a schema and an account name.
#pragma once

#include <optional>
#include <string>

#include "util/outcome.hpp"

namespace norva::platform {

// Replaces the secret of `account` (kept byte for byte, by length); `label` is
// what a keyring manager shows for it.
Outcome<void> store_secret(const std::string& schema, const std::string& account, const std::string& label,
                           const std::string& secret);

// The secret of `account`, or nothing when there is none.
Outcome<std::optional<std::string>> lookup_secret(const std::string& schema, const std::string& account);

// Removes the secret of `account`; one that is not there is no failure.
Outcome<void> clear_secret(const std::string& schema, const std::string& account);

}  // namespace norva::platform
