/*
 * Holds byte buffers and sealed files under tokens until they are handed out or expire. A buffer
 * comes in whole or is reserved and filled in pieces, and leaves whole or in pieces; a sealed file
 * goes in and out whole. One mutex guards the map and total_, which counts the full size of each
 * parcel held, so adding or erasing a parcel must adjust both together.
 */
#include "shell/byte_parcels.hpp"

#include <algorithm>
#include <cstddef>

namespace norva::shell {

namespace {

// How many pieces of `part_bytes` make up `size` bytes; an empty parcel is
// one empty piece.
std::size_t piece_count(std::size_t size, std::size_t part_bytes) {
  // Rounds up: 10 bytes in pieces of 4 give (10 + 3) / 4 = 3. Callers have ruled out a part_bytes
  // of 0.
  return size == 0 ? 1 : (size + part_bytes - 1) / part_bytes;
}

}  // namespace

// The caller holds mutex_. No timer runs this, so an expired parcel keeps its memory and its share
// of total_ until a later call sweeps.
void ByteParcels::drop_expired(Clock::time_point now) {
  for (auto it = parcels_.begin(); it != parcels_.end();) {
    if (it->second.expires <= now) {
      total_ -= it->second.size();
      it = parcels_.erase(it);
    } else {
      ++it;
    }
  }
}

std::optional<std::string> ByteParcels::put(Bytes bytes) {
  std::lock_guard<std::mutex> g(mutex_);
  auto now = Clock::now();
  drop_expired(now);
  if (bytes.size() > max_total_ || total_ + bytes.size() > max_total_) return std::nullopt;
  std::string token;
  do token = new_parcel_token();
  while (parcels_.count(token));
  total_ += bytes.size();
  parcels_.emplace(token, Parcel{std::move(bytes), nullptr, now + ttl_});
  return token;
}

bool ByteParcels::put_sealed_as(const std::string& token, SealedBytes file) {
  if (!looks_like_parcel_token(token)) return false;
  std::lock_guard<std::mutex> g(mutex_);
  auto now = Clock::now();
  drop_expired(now);
  if (parcels_.count(token) || file.size > max_total_ || total_ + file.size > max_total_) return false;
  total_ += static_cast<std::size_t>(file.size);
  Parcel parcel{Bytes(), std::make_shared<SealedBytes>(std::move(file)), now + ttl_};
  parcels_.emplace(token, std::move(parcel));
  return true;
}

std::shared_ptr<SealedBytes> ByteParcels::take_sealed(const std::string& token) {
  std::lock_guard<std::mutex> g(mutex_);
  drop_expired(Clock::now());
  auto it = parcels_.find(token);
  if (it == parcels_.end() || !it->second.sealed) return nullptr;
  auto out = std::move(it->second.sealed);
  // Read from `out`: with the pointer moved away, Parcel::size() would count the empty bytes
  // instead.
  total_ -= static_cast<std::size_t>(out->size);
  parcels_.erase(it);
  return out;
}

std::optional<Bytes> ByteParcels::take(const std::string& token) {
  std::lock_guard<std::mutex> g(mutex_);
  drop_expired(Clock::now());
  auto it = parcels_.find(token);
  if (it == parcels_.end() || it->second.sealed || it->second.parts_missing) return std::nullopt;
  Bytes out = std::move(it->second.bytes);
  total_ -= out.size();
  parcels_.erase(it);
  return out;
}

std::optional<Bytes> ByteParcels::take_part(const std::string& token, std::size_t index, std::size_t part_bytes) {
  if (part_bytes == 0) return std::nullopt;
  std::lock_guard<std::mutex> g(mutex_);
  drop_expired(Clock::now());
  auto it = parcels_.find(token);
  if (it == parcels_.end() || it->second.sealed || it->second.parts_missing) return std::nullopt;
  Parcel& parcel = it->second;
  const std::size_t size = parcel.bytes.size();
  const std::size_t parts = piece_count(size, part_bytes);
  if (index >= parts) return std::nullopt;
  // The first piece taken fixes the count. It is at least 1, even for an empty parcel, so the
  // vector is empty only before that.
  if (parcel.parts_taken.empty()) {
    parcel.parts_taken.assign(parts, false);
    parcel.parts_left = parts;
  } else if (parcel.parts_taken.size() != parts) {
    return std::nullopt;  // asked in pieces of another size before
  }
  if (parcel.parts_taken[index]) return std::nullopt;
  parcel.parts_taken[index] = true;
  const std::size_t begin = index * part_bytes;
  const std::size_t end = std::min(size, begin + part_bytes);
  const auto first = parcel.bytes.begin() + static_cast<std::ptrdiff_t>(begin);
  Bytes out(first, parcel.bytes.begin() + static_cast<std::ptrdiff_t>(end));
  // The buffer stays whole and fully counted until the last piece goes; taking a piece does not
  // extend the expiry.
  if (--parcel.parts_left == 0) {
    total_ -= size;
    parcels_.erase(it);
  }
  return out;
}

std::optional<std::string> ByteParcels::reserve(std::size_t size, std::size_t part_bytes) {
  if (part_bytes == 0) return std::nullopt;
  std::lock_guard<std::mutex> g(mutex_);
  auto now = Clock::now();
  drop_expired(now);
  // Testing size alone first keeps a huge one from wrapping the sum: with 8 bytes waiting, a size
  // of SIZE_MAX would add up to 7.
  if (size > max_total_ || total_ + size > max_total_) return std::nullopt;
  std::string token;
  do token = new_parcel_token();
  while (parcels_.count(token));
  const std::size_t parts = piece_count(size, part_bytes);
  // The whole buffer is allocated and counted now, so later pieces cannot run into the limit.
  Parcel parcel{Bytes(size), nullptr, now + ttl_};
  parcel.put_part_bytes = part_bytes;
  parcel.parts_put.assign(parts, false);
  parcel.parts_missing = parts;
  total_ += size;
  parcels_.emplace(token, std::move(parcel));
  return token;
}

bool ByteParcels::put_part(const std::string& token, std::size_t index, const Bytes& piece) {
  std::lock_guard<std::mutex> g(mutex_);
  drop_expired(Clock::now());
  auto it = parcels_.find(token);
  // Only reserve fills parts_put, and with at least one entry, so an empty one marks a parcel that
  // was not reserved.
  if (it == parcels_.end() || it->second.parts_put.empty()) return false;
  Parcel& parcel = it->second;
  if (index >= parcel.parts_put.size() || parcel.parts_put[index]) return false;
  const std::size_t size = parcel.bytes.size();
  const std::size_t begin = index * parcel.put_part_bytes;
  const std::size_t end = std::min(size, begin + parcel.put_part_bytes);
  // With 10 bytes reserved in pieces of 4, pieces 0 and 1 must hold 4 bytes and piece 2 exactly 2.
  if (piece.size() != end - begin) return false;
  std::copy(piece.begin(), piece.end(), parcel.bytes.begin() + static_cast<std::ptrdiff_t>(begin));
  parcel.parts_put[index] = true;
  --parcel.parts_missing;
  return true;
}

// Sweeps nothing, so expired parcels may still count here.
std::size_t ByteParcels::waiting_bytes() const {
  std::lock_guard<std::mutex> g(mutex_);
  return total_;
}

}  // namespace norva::shell
