// Embedded assets made on the spot, compressed as the asset packer does.
#pragma once

#include <brotli/encode.h>

#include <string>

#include "shell/assets.hpp"

namespace norva::testing {

// `storage` keeps the compressed bytes the asset points into.
inline shell::EmbeddedAsset pack(const char* path, const std::string& raw, std::string& storage) {
  storage.resize(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
  std::size_t n = storage.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                        reinterpret_cast<std::uint8_t*>(storage.data()));
  storage.resize(n);
  return {path, reinterpret_cast<const unsigned char*>(storage.data()), n, raw.size()};
}

}  // namespace norva::testing
