#pragma once
// Portable project folders (".mivoproject"): the manifest records, the shared
// routines of inspection, export and import.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

struct evp_md_ctx_st;

namespace mivo::commands {

inline constexpr std::size_t kCopyBufferBytes = 1 << 20;

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  void update(const void* data, std::size_t size);
  // 64 lowercase hexadecimal digits; call once.
  std::string hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* c) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

inline constexpr std::string_view kPortableKind = "mivo-ai-studio-portable-project";
inline constexpr std::uint64_t kReadCapBytes = 64ull * 1024 * 1024;

struct PortableProjectIdentity {
  std::string name;
};

struct PortableAssetManifest {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string mime_type;
};

struct PortableProjectManifest {
  std::string kind;
  std::uint32_t version = 0;
  std::string created_at;
  PortableProjectIdentity project;
  std::vector<PortableAssetManifest> assets;
};

// Members in declared order.
nlohmann::ordered_json to_ordered_json(const PortableProjectManifest& m);
// The strict reader: each declared member exactly once with its type (records
// also as arrays in declared order), other members skipped. Nothing on any refusal.
std::optional<PortableProjectManifest> read_manifest(std::string_view text);

// Sets kept in ascending byte order.
using RefSet = std::set<std::string>;

bool has_portable_extension(std::string_view path);
// The relative slash-form path of a manifest path or referenced asset.
Result<std::string> validate_asset_path(std::string_view text);
// Adds the project's asset references and the references to unsaved media.
void collect_asset_refs(const nlohmann::json& value, RefSet& assets, RefSet& unsaved);
bool is_media_extension(std::string_view lowered_ext);
std::string mime_type_for(std::string_view path);
// The whole file as UTF-8 text, at most 64 MiB; `label` names it in messages.
Result<std::string> read_text_capped(const std::filesystem::path& path, std::string_view label);
// (byte count, lowercase hex SHA-256), streamed through a 1 MiB buffer.
Result<std::pair<std::uint64_t, std::string>> hash_file_sha256(const std::filesystem::path& path);

// Text without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view s);
// Equal length, then equal with ASCII letters compared without case.
bool equal_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace mivo::commands
