// Outside requests of the page, sent from the native side so that no
// cross-origin rule of the web view applies. The page's own fetch is rerouted
// here for every outside address; the answer mirrors what fetch resolves to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugin.hpp"

namespace norva::services {

// The server could not be reached or the exchange broke off; the page turns
// this text into a TypeError, as its own fetch would reject.
inline constexpr const char* kFailedToFetch = "Failed to fetch";
inline constexpr const char* kSchemeNotAllowed = "URL scheme is not allowed";
inline constexpr const char* kBodyTooLarge = "response body too large";

inline constexpr std::uint64_t kMaxResponseBytes = 209'715'200;  // 200 MiB
inline constexpr int kMaxRedirects = 20;
inline constexpr unsigned kTimeoutSeconds = 60;  // connect and idle; no total cap

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string url;
  std::string method = "GET";
  HeaderList headers;  // in the page's order; a name may repeat
  std::optional<shell::Bytes> body;
};

// Operation `fetch`: {url, method?, headers?: [[name, value], ...], body?:
// bytes} -> {status, statusText, url, redirected, headers: [[name, value],
// ...], body: bytes}. A status of 4xx or 5xx is an ordinary answer.
class HttpService : public shell::Service {
 public:
  explicit HttpService(std::uint64_t max_response_bytes = kMaxResponseBytes)
      : max_response_bytes_(max_response_bytes) {}

  std::string name() const override { return "http"; }
  void call(const std::string& op, shell::Json args, std::shared_ptr<shell::ReplyHandle> reply,
            shell::ServiceContext& ctx) override;

 private:
  std::uint64_t max_response_bytes_;
};

// Sends the request and reads the whole answer; blocks, so it runs on a
// worker thread.
shell::Reply fetch(FetchRequest request, std::uint64_t max_response_bytes = kMaxResponseBytes);

// The request an argument object describes; throws shell::ArgumentError.
FetchRequest fetch_request_from_args(shell::Json& args);

}  // namespace norva::services
