// What the page may ask of the plug-in services: one set of grants for the
// locally served page in window "main". The shell checks every service call
// against it before the service sees the call.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::manifest {

// One service and the operations the page may call on it. When either scope
// list is non-empty, the call's `scope_arg` argument must be a string that
// matches one of the operation's own patterns or one of the service-wide ones.
struct Grant {
  std::string service;
  std::vector<std::string> operations;
  std::vector<std::string> op_scope;
  std::vector<std::string> service_scope;
  std::string scope_arg;
};

const std::vector<Grant>& permission_set();

// Where a call comes from: the window's label, whether the caller is the
// window's top-level document, and the origin of that document.
struct CallSite {
  std::string window;
  bool main_frame = false;
  std::string origin;
};

inline constexpr const char* kGrantedWindow = "main";
inline constexpr const char* kGrantedOrigin = "norva://app";

// nullopt when the set allows the call; otherwise the refusal text.
std::optional<std::string> check_permission(const CallSite& site, const std::string& service, const std::string& op,
                                            const nlohmann::json& args);

// Scope patterns: "**" matches any run of characters, "*" any run without
// "/", every other character only itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace norva::manifest
