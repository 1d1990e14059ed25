#pragma once

#include <string>

#include "shell/channel.hpp"

namespace norva {

// The command handler: takes the nine named commands, exactly and
// case-sensitively; anything else is not taken.
bool dispatch_command(const std::string& name, shell::Invocation& call);

}  // namespace norva
