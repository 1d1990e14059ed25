// The one-shot loopback receiver of account linking: catches the provider's
// redirect on 127.0.0.1, answers the browser with a short page and hands the
// query's code, error and state to the page as "oauth-code".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/host.hpp"
#include "util/outcome.hpp"

namespace norva::commands {

// At most this much of a request is looked at; the rest is never read.
inline constexpr std::size_t kMaxRequestBytes = 8192;

struct OAuthResult {
  std::string code;
  std::string error;
  std::string state;

  bool succeeded() const { return error.empty() && !code.empty(); }
  shell::Json to_json() const;
};

// One query value: %XX escapes and "+" decoded, then read as UTF-8 with
// invalid sequences replaced.
std::string percent_decode(std::string_view value);

// The fields found in the request line of a raw request (only its first
// kMaxRequestBytes bytes count).
OAuthResult parse_oauth_request(std::string_view raw);

std::string build_reply_page(const OAuthResult& result);
// The status line, headers and page, ready to write.
std::string build_reply_response(const OAuthResult& result);

struct LoopbackTimeouts {
  // Without a request for this long the listener gives up, with no event.
  std::chrono::milliseconds overall{std::chrono::minutes(5)};
  // A connection that sends nothing for this long is dropped and the
  // listener waits for the next one.
  std::chrono::milliseconds idle{std::chrono::seconds(10)};
};

struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1 with a port the system picked, or the
// error's text.
Outcome<LoopbackListener> open_loopback_listener();

// Serves one redirect on the listener, emits "oauth-code" and closes the
// listener in every case. Blocks; the command runs it on a thread of its own.
void serve_oauth_redirect(int listen_fd, shell::AppHandle& app, LoopbackTimeouts timeouts);

}  // namespace norva::commands
