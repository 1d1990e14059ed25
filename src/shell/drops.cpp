/*
 * Builds drag and drop payloads, recording dropped paths before the page can hear of them, and
 * spaces out "over" events.
 */
#include "shell/drops.hpp"

namespace norva::shell {

Json drag_payload(const char* type) { return Json{{"type", type}, {"paths", Json::array()}}; }

Json drop_payload(HandedPaths* handed, const std::vector<std::string>& paths) {
  if (handed) {
    for (const auto& p : paths) handed->add(p);
  }
  return Json{{"type", "drop"}, {"paths", paths}};
}

bool DragThrottle::admit(std::int64_t now) {
  // A refused event leaves last_ alone, so steady motion cannot postpone the next one.
  if (last_ && now - *last_ <= kIntervalMicroseconds) return false;
  last_ = now;
  return true;
}

}  // namespace norva::shell
