// The application's identity, its one window and its page's security
// settings: data compiled into the program, fixed for the life of the process.
#pragma once

#include <string>
#include <vector>

#include "shell/assets.hpp"

namespace norva::manifest {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // start page, relative to the app origin
  int width = 0;
  int height = 0;
  bool drag_drop = true;
};

struct SecurityConfig {
  bool content_security_policy = false;  // none: inline handlers and linked styles load freely
  bool global_page_interface = true;     // the shell's page interface is a window global
  bool asset_protocol = false;           // the page cannot load local files by URL
};

struct Manifest {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::vector<std::string> icons;
  const shell::AssetTable* assets = nullptr;

  const WindowConfig& main_window() const { return windows.front(); }
};

// Throws std::runtime_error when the compiled-in data is not usable (a
// version that does not parse, a start page missing from the assets).
Manifest build_manifest(const shell::AssetTable* assets);

SemVer parse_semver(const std::string& text);  // throws std::invalid_argument

}  // namespace norva::manifest
