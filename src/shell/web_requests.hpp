// Which loads the web process may send by itself. The page's outside
// requests go through the host's HTTP service; nothing the web view shows
// (a book's section, an image in it, a style sheet it names) reaches the
// network on its own, whatever its markup says.
#pragma once

#include <string_view>

namespace norva::shell {

// The app's own origin, which the host and its web process extension both
// recognise the page by.
inline constexpr const char* kScheme = "norva";
inline constexpr const char* kAppHost = "app";
inline constexpr const char* kAppPrefix = "norva://app/";

// True for the app's own scheme, in-memory documents (blob:, data:,
// about:) and the loopback names the page treats as its own (localhost,
// 127.0.0.1, [::1]); false for any other network or file address.
bool may_request(std::string_view uri);

}  // namespace norva::shell
