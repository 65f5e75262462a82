#pragma once
// Serving local files to the page: the asset: scheme and the loopback media
// server share this plan (scope test, content type, byte range).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/fs_scope.h"

namespace mivo::platform {

struct AssetPlan {
  int status = 200;            // 200, 206, 403, 404, 416
  std::filesystem::path file;  // resolved
  std::string content_type;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;    // bytes to send
  std::uint64_t total = 0;     // size of the file
  std::string content_range;   // for 206 and 416
  std::string message;         // body text of a failure
};

// "/<encodeURIComponent(abs path)>" or "/<abs path>" (percent-encoded) -> abs path.
std::string asset_path_from_url_path(std::string_view url_path);
std::string content_type_for(const std::filesystem::path& file);
// The answer for `url_path` with an optional Range header value.
AssetPlan plan_asset(const FsScope& scope, std::string_view url_path, const std::optional<std::string>& range);

// "asset://localhost/<encoded>" for a path, the form the page builds.
std::string percent_encode_component(std::string_view s);

}  // namespace mivo::platform
