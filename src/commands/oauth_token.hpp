// The token relay: posts a form to a provider's token endpoint from the
// native side, where no browser origin rules apply.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace norva::commands {

inline constexpr std::chrono::seconds kTokenRequestTimeout{60};
inline constexpr int kMaxTokenRedirects = 10;

// "" when a form may be posted to the address; otherwise why not. Secrets go
// out over https only; plain http is for a provider stand-in on this machine.
std::string token_url_refusal(const std::string& url);

// A response body as UTF-8 text, read in the named charset (UTF-8 when none
// or unknown); undecodable bytes become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view charset);

}  // namespace norva::commands
