// The shell's page interface: two small scripts the shell injects into the top
// frame of its own page. The page world gets `window.__NORVA_SHELL__`
// (invoke, listen); the relay runs in an isolated script world, the only world
// where the host's message handler exists, so no frame of a book and no
// script of another origin can ever reach the host.
#pragma once

namespace norva::shell {

inline constexpr const char* kShellWorld = "norva-shell";
inline constexpr const char* kMessageHandler = "norva";

extern const char* const kPageInterfaceScript;  // page world
extern const char* const kRelayScript;          // isolated world

}  // namespace norva::shell
