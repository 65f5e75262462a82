#pragma once
// The frontend files compiled into the program: one brotli stream per file,
// plus the CSP hashes of its scripts. Generated at build time by mivo-assetgen.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mivo::assets {

struct AssetRecord {
  std::string_view key;                 // "/index.html"
  std::span<const std::uint8_t> stored; // brotli stream
  std::size_t plain_size;
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// References to compiled-in read-only data; building one allocates nothing.
struct EmbeddedAssetTable {
  std::span<const AssetRecord> records;      // sorted by key, byte order
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;   // sorted by key
};

// Defined by the generated table linked into the program (or a test fixture).
EmbeddedAssetTable embedded_table();

}  // namespace mivo::assets
