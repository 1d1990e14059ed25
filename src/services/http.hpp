// Outside requests of the page, sent from the native side so that no
// cross-origin rule of the web view applies. The page's own fetch is rerouted
// here for every outside address; the answer mirrors what fetch resolves to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/plugin.hpp"
#include "shell/request_pool.hpp"

namespace norva::services {

// The server could not be reached or the exchange broke off; the page turns
// this text into a TypeError, as its own fetch would reject.
inline constexpr const char* kFailedToFetch = "Failed to fetch";
inline constexpr const char* kSchemeNotAllowed = "URL scheme is not allowed";
inline constexpr const char* kBodyTooLarge = "response body too large";
// The request's budget of time ran out; the page also turns this into a
// TypeError, as a network failure of its own fetch.
inline constexpr const char* kTimedOut = "The request timed out";
// The server kept answering with redirects past the limit; a network
// failure to the page too, but one that can be told apart.
inline constexpr const char* kTooManyRedirects = "Too many redirects";

inline constexpr std::uint64_t kMaxResponseBytes = 209'715'200;  // 200 MiB
inline constexpr int kMaxRedirects = 20;
inline constexpr unsigned kTimeoutSeconds = 60;  // connect and each read or write

// What one request may take: its answer's size and its whole time, from
// the first connection to the last byte of the body (redirects included).
struct FetchBudget {
  std::uint64_t max_response_bytes = kMaxResponseBytes;
  std::chrono::milliseconds deadline = std::chrono::minutes(5);
};

// The service's budgets. Pictures (covers, by far the most numerous
// requests, fired one per card) have a budget and threads of their own, so a
// slow picture server can hold neither much of the page's time nor the
// threads that the catalogue searches and the downloads run on.
struct HttpLimits {
  FetchBudget request;
  FetchBudget picture{std::uint64_t{5} * 1024 * 1024, std::chrono::seconds(20)};
  unsigned request_threads = 6;
  unsigned picture_threads = 4;
};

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
// Requests run on threads of the service's own, never on the shell's
// workers; at quit every request still in flight is broken off.
class HttpService : public shell::Service {
 public:
  explicit HttpService(HttpLimits limits = {});

  std::string name() const override { return "http"; }
  void call(const std::string& op, shell::Json args, std::shared_ptr<shell::ReplyHandle> reply,
            shell::ServiceContext& ctx) override;
  void shutdown() override;

 private:
  const HttpLimits limits_;
  shell::RequestPool requests_;
  shell::RequestPool pictures_;
};

// Whether the request asks for a picture: a GET of an address whose path
// ends in the name of an image file.
bool is_picture_request(const FetchRequest& request);

// Sends the request and reads the whole answer within `budget`; blocks, so
// it runs on a thread of its own. A stopped `stop` breaks it off.
shell::Reply fetch(FetchRequest request, const FetchBudget& budget = {}, shell::StopToken* stop = nullptr);

// The request an argument object describes; throws shell::ArgumentError.
FetchRequest fetch_request_from_args(shell::Json& args);

}  // namespace norva::services
