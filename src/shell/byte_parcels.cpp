#include "shell/byte_parcels.hpp"

#include <algorithm>
#include <cstddef>

namespace norva::shell {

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
  total_ -= static_cast<std::size_t>(out->size);
  parcels_.erase(it);
  return out;
}

std::optional<Bytes> ByteParcels::take(const std::string& token) {
  std::lock_guard<std::mutex> g(mutex_);
  drop_expired(Clock::now());
  auto it = parcels_.find(token);
  if (it == parcels_.end() || it->second.sealed) return std::nullopt;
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
  if (it == parcels_.end() || it->second.sealed) return std::nullopt;
  Parcel& parcel = it->second;
  const std::size_t size = parcel.bytes.size();
  const std::size_t parts = size == 0 ? 1 : (size + part_bytes - 1) / part_bytes;
  if (index >= parts) return std::nullopt;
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
  if (--parcel.parts_left == 0) {
    total_ -= size;
    parcels_.erase(it);
  }
  return out;
}

std::size_t ByteParcels::waiting_bytes() const {
  std::lock_guard<std::mutex> g(mutex_);
  return total_;
}

}  // namespace norva::shell
