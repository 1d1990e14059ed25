#pragma once

namespace norva {

// Start-up: registers the services, the command handler, the managed state
// and the setup hook, builds the manifest and the application, and runs the
// loop. Never returns: the process ends from within.
[[noreturn]] void run(int argc, char** argv);

}  // namespace norva
