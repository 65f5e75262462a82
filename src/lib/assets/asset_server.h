#pragma once
// Serving the embedded frontend under the app origin: lookup, decompression,
// route fallbacks, the page's Content-Security-Policy and content types.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/assets/asset_table.h"

namespace mivo::assets {

// The stored record of `key` ("/index.html"; a missing leading "/" is added).
const AssetRecord* find(const EmbeddedAssetTable& table, std::string_view key);
// The plain bytes of `key`, or nothing when absent or when its stream does not
// decompress. Each record is decoded once per run and then served from memory.
std::shared_ptr<const std::vector<std::uint8_t>> decoded(const EmbeddedAssetTable& table, std::string_view key);
std::optional<std::vector<std::uint8_t>> get(const EmbeddedAssetTable& table, std::string_view key);
// The script hashes followed by the page's own inline-script hashes.
std::vector<std::string_view> hashes_for_page(const EmbeddedAssetTable& table, std::string_view key);

// `policy` with script-src extended by the page's hashes ("'self'" added when missing).
std::string page_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes);

// By signature (PNG, JPEG, GIF, WebP, WebAssembly), else by the path's extension.
std::string content_type(std::string_view path, std::span<const std::uint8_t> data);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string csp;  // empty: no policy header
  std::string resolved_key;
  std::vector<std::uint8_t> body;
};

// Answers a request for `url` on the origin `origin` ("mivo://app"). Every path
// that names no file is answered with index.html.
AssetResponse serve(const EmbeddedAssetTable& table, std::string_view policy, std::string_view origin,
                    std::string_view url);

// Percent-decodes `s` and reads it as UTF-8, replacing invalid sequences with U+FFFD.
std::string percent_decode_lossy(std::string_view s);

}  // namespace mivo::assets
