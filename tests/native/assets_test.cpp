// The page's files carried inside the program.
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "asset_test_util.hpp"

namespace norva {
namespace {

using testing::pack;

TEST(Assets, LookupDecompressAndTypes) {
  std::string s1, s2;
  // Each item points into its string, so s1 and s2 must outlive the table and stay unchanged while
  // it is used.
  shell::EmbeddedAsset items[] = {pack("/index.html", "<!doctype html>", s1), pack("/app.js", "let a=1;", s2)};
  shell::AssetTable table{items, 2};
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(*shell::decompress_asset(*table.find("/app.js")), "let a=1;");
  EXPECT_EQ(table.find("/nope"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr) << "keys are absolute";

  // The copy shares the compressed bytes of the first item but claims 16 raw bytes where they
  // unpack to 15. A size that does not match must give no value rather than short or padded text.
  shell::EmbeddedAsset damaged = items[0];
  damaged.raw_size += 1;
  EXPECT_FALSE(shell::decompress_asset(damaged).has_value());

  const std::pair<const char*, const char*> types[] = {
      {"/a.js", "text/javascript; charset=utf-8"}, {"/m.wasm", "application/wasm"},
      {"/s.css", "text/css; charset=utf-8"},       {"/f.woff2", "font/woff2"},
      {"/i.html", "text/html; charset=utf-8"},     {"/x.bin", "application/octet-stream"}};
  for (const auto& [path, type] : types) EXPECT_EQ(shell::mime_type_for(path), type) << path;

  // Query and fragment are cut off before the lookup, and an empty path means the start page just
  // as "/" does.
  const std::pair<const char*, const char*> keys[] = {
      {"", "/index.html"}, {"/", "/index.html"}, {"/app.js?v=1", "/app.js"}, {"/a#b", "/a"}};
  for (const auto& [path, key] : keys) EXPECT_EQ(shell::asset_key_for_request_path(path), key) << path;
}

}  // namespace
}  // namespace norva
