/*
 * Assembles the compiled-in description of the application and hands it back only once its start
 * page has been found among the embedded assets. build_manifest gets its version through
 * parse_semver, describes one window and leaves the security settings at their defaults. Both
 * functions report failure by throwing.
 */
#include "manifest/manifest.hpp"

#include <charconv>
#include <stdexcept>

namespace norva::manifest {

namespace {
constexpr const char* kProductName = "Norva";
constexpr const char* kVersion = "0.1.6";
constexpr const char* kIdentifier = "com.quorrendal.norva-reader";
}  // namespace

std::string SemVer::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

SemVer parse_semver(const std::string& text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // The cursor moves past each number: "0.1.6" yields 0, 1 and 6, while "0.1" throws at the
    // missing second dot. A number too large for unsigned also throws, through ec.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::invalid_argument("version is not a semantic version: " + text);
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("version is not a semantic version: " + text);
      ++p;
    }
  }
  // Pre-release and build suffixes are allowed; anything else is not.
  if (p != end && *p != '-' && *p != '+') throw std::invalid_argument("version is not a semantic version: " + text);
  return v;
}

Manifest build_manifest(const shell::AssetTable* assets) {
  Manifest m;
  m.product_name = kProductName;
  m.version = parse_semver(kVersion);
  m.identifier = kIdentifier;
  m.windows.push_back(WindowConfig{"main", "Norva", "index.html", 800, 600, true});
  m.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png"};
  m.assets = assets;
  // main_window() takes the front of the list, so the window must be added before this lookup of
  // "/index.html".
  if (!assets || !assets->find("/" + m.main_window().page)) {
    throw std::runtime_error("the start page /" + m.main_window().page + " is not among the embedded assets");
  }
  return m;
}

}  // namespace norva::manifest
