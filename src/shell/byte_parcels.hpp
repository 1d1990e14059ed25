// Book-sized bytes do not fit through the web view's script messages (a typed
// array arrives there as an object with one member per byte), so they cross
// the custom scheme as a request or response body instead, and the message
// carries only a token. This holds such parcels until the other side takes them.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/bytes_channel.hpp"
#include "shell/fd_bytes.hpp"
#include "shell/host.hpp"

namespace norva::shell {

class ByteParcels {
 public:
  using Clock = std::chrono::steady_clock;

  ByteParcels(std::size_t max_total_bytes, Clock::duration ttl) : max_total_(max_total_bytes), ttl_(ttl) {}

  // Keeps `bytes` and answers an unguessable token; nothing when the parcels
  // waiting would exceed the limit.
  std::optional<std::string> put(Bytes bytes);
  // Keeps the page's checked sealed memory file under the token the web
  // process chose for it; false for a token of another form, one already
  // waiting, or a file beyond the limit.
  bool put_sealed_as(const std::string& token, SealedBytes file);
  // Hands the bytes out once; nothing for an unknown, taken or expired token,
  // or for a sealed file, which only take_sealed hands out.
  std::optional<Bytes> take(const std::string& token);
  // Hands a sealed file out once; null for any other token.
  std::shared_ptr<SealedBytes> take_sealed(const std::string& token);
  // Hands out the `index`-th piece of `part_bytes` bytes (the last one may be
  // shorter), each once; the parcel is gone when every piece has been taken.
  // A response body read in pieces costs the web process time linear in its
  // size, where one large body costs it the square.
  std::optional<Bytes> take_part(const std::string& token, std::size_t index, std::size_t part_bytes);
  // Keeps room for `size` bytes that come up in pieces of `part_bytes` (the
  // last one may be shorter) and answers their token; nothing beyond the
  // limit. The parcel can be taken only once every piece is in, so a
  // request body is never held whole by the engine beside the parcel.
  std::optional<std::string> reserve(std::size_t size, std::size_t part_bytes);
  // Puts the `index`-th piece into a reserved parcel, each once; false for
  // an unknown token, a parcel not reserved, an index past the end, a piece
  // already in or one of the wrong length.
  bool put_part(const std::string& token, std::size_t index, const Bytes& piece);

  std::size_t waiting_bytes() const;

 private:
  struct Parcel {
    Bytes bytes;
    std::shared_ptr<SealedBytes> sealed;  // instead of the bytes
    Clock::time_point expires;
    std::vector<bool> parts_taken;  // empty until a piece is taken
    std::size_t parts_left = 0;
    // A reserved parcel: its pieces' size, which are in, and how many are
    // still to come (none: it can be taken).
    std::size_t put_part_bytes = 0;
    std::vector<bool> parts_put;
    std::size_t parts_missing = 0;
    std::size_t size() const { return sealed ? static_cast<std::size_t>(sealed->size) : bytes.size(); }
  };
  void drop_expired(Clock::time_point now);

  mutable std::mutex mutex_;
  std::map<std::string, Parcel> parcels_;
  std::size_t total_ = 0;
  std::size_t max_total_;
  Clock::duration ttl_;
};

// The size of the pieces a parcel goes up and comes down in. A body's cost
// in the web process grows faster than its size past about 12.5 MiB, and each
// piece in flight is held a few times over by the engine on both sides, so
// smaller pieces keep the peak near the book's own size; below a few MiB the
// requests' own cost starts to show.
inline constexpr std::size_t kParcelPartBytes = std::size_t(4) * 1024 * 1024;  // 4 MiB

}  // namespace norva::shell
