// Files dragged onto the window from outside: what the page hears of the
// drag, how often, and which paths it may read afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.hpp"
#include "shell/plugin.hpp"

namespace norva::shell {

// The event the page hears a drag by: {"type": "enter" | "over" | "leave" |
// "drop", "paths": [...]}, the paths only on "drop".
inline constexpr const char* kDragDropEvent = "drag-drop";

// The payload of a drag's "enter", "over" or "leave".
Json drag_payload(const char* type);

// Hands the dropped paths out (the page may then read them) and answers the
// payload of the "drop".
Json drop_payload(HandedPaths* handed, const std::vector<std::string>& paths);

// A drag moving over the window reports at most ten "over" events a second:
// the page redraws its drop hint on each, and the engine sends one per
// pointer motion.
class DragThrottle {
 public:
  static constexpr std::int64_t kIntervalMicroseconds = 100000;
  // Whether an "over" at `now` (microseconds of a monotonic clock) is sent.
  bool admit(std::int64_t now);

 private:
  std::optional<std::int64_t> last_;
};

}  // namespace norva::shell
