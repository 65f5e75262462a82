#pragma once
// Page downloads (<a download> of data: and blob: URLs) land in the Downloads
// folder under a name that never overwrites an existing file.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace mivo::platform {

// The suggested name reduced to one safe file name ("download" when nothing is left).
std::string sanitize_download_name(std::string_view suggested);
// Creates (exclusively) and answers the first free "name.ext", "name (1).ext", ...
// in `dir`, creating `dir` when missing.
Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace mivo::platform
