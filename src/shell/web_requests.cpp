#include "shell/web_requests.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace norva::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Schemes through which a load leaves the process for the network or the
// file system.
constexpr std::array<std::string_view, 6> kNetworkSchemes = {"http", "https", "ws", "wss", "ftp", "file"};
// The same names the page's own request rerouting leaves alone.
constexpr std::array<std::string_view, 3> kLoopbackHosts = {"localhost", "127.0.0.1", "[::1]"};

}  // namespace

bool may_request(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = lower(uri.substr(0, colon));
  if (std::find(kNetworkSchemes.begin(), kNetworkSchemes.end(), scheme) == kNetworkSchemes.end()) return true;
  if (scheme == "file") return false;
  std::string_view rest = uri.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // Credentials are not part of where a load goes.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else if (const auto port = host.find(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  const std::string name = lower(host);
  return std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), name) != kLoopbackHosts.end();
}

}  // namespace norva::shell
