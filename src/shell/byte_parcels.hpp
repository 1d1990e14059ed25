// Book-sized bytes do not fit through the web view's script messages (a typed
// array arrives there as an object with one member per byte), so they cross
// the custom scheme as a request or response body instead, and the message
// carries only a token. This holds such parcels until the other side takes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "shell/host.hpp"

namespace norva::shell {

class ByteParcels {
 public:
  using Clock = std::chrono::steady_clock;

  ByteParcels(std::size_t max_total_bytes, Clock::duration ttl) : max_total_(max_total_bytes), ttl_(ttl) {}

  // Keeps `bytes` and answers an unguessable token; nothing when the parcels
  // waiting would exceed the limit.
  std::optional<std::string> put(Bytes bytes);
  // Hands the bytes out once; nothing for an unknown, taken or expired token.
  std::optional<Bytes> take(const std::string& token);

  std::size_t waiting_bytes() const;

 private:
  struct Parcel {
    Bytes bytes;
    Clock::time_point expires;
  };
  void drop_expired(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Parcel> parcels_;
  std::size_t total_ = 0;
  std::size_t max_total_;
  Clock::duration ttl_;
};

// The token's form: 32 lower-case hex digits.
bool looks_like_parcel_token(const std::string& token);

}  // namespace norva::shell
