// The shell's page interface: two small scripts the shell injects into the top
// frame of its own page. The page world gets `window.__NORVA_SHELL__`
// (invoke, listen); the relay runs in an isolated script world, the only world
// where the host's message handler exists, so no frame of a book and no
// script of another origin can ever reach the host. Their text lives in
// web/shell/page-interface.js and web/shell/relay.js, compiled in by the build.
#pragma once

namespace norva::shell {

inline constexpr const char* kShellWorld = "norva-shell";
inline constexpr const char* kMessageHandler = "norva";

extern const char kPageInterfaceScript[];  // page world
extern const char kRelayScript[];          // isolated world

}  // namespace norva::shell
