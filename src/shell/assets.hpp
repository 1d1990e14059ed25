// The page's files, carried inside the program Brotli-compressed and
// decompressed only when served. Keys are absolute paths ("/index.html").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace norva::shell {

struct EmbeddedAsset {
  const char* path;
  const unsigned char* data;  // Brotli stream
  std::size_t size;           // compressed size
  std::size_t raw_size;       // size once decompressed
};

struct AssetTable {
  const EmbeddedAsset* items = nullptr;
  std::size_t count = 0;

  const EmbeddedAsset* find(std::string_view path) const;
};

// Decompressed bytes of one asset; nothing when the stream is damaged.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// The exact MIME type the page needs for a path (module scripts, wasm
// streaming compilation and fonts refuse a vague one).
std::string_view mime_type_for(std::string_view path);

// Maps a request path of the app origin to an asset key: "/" and "" name the
// start page; query and fragment are not part of the key.
std::string asset_key_for_request_path(std::string_view path);

}  // namespace norva::shell

// Defined by the generated asset file linked into the program.
extern "C" const norva::shell::AssetTable* norva_embedded_assets();
