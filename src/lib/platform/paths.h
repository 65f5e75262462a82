#pragma once
// Known folders of the Linux host.
#include <filesystem>

namespace mivo::platform {

inline constexpr const char* kAppIdentifier = "com.mivo.studio";

// $XDG_DATA_HOME/com.mivo.studio (default ~/.local/share/com.mivo.studio).
std::filesystem::path app_local_data_dir();
// Same, created owner-only (0700) when missing.
std::filesystem::path ensure_app_local_data_dir();
std::filesystem::path home_dir();
// $XDG_DOWNLOAD_DIR from user-dirs.dirs, else ~/Downloads.
std::filesystem::path download_dir();

}  // namespace mivo::platform

#include <optional>
#include <string_view>

#include "lib/core/result.h"

namespace mivo::platform {

// Known folder by its base-directory name ("AppLocalData", "Download", "Home", ...;
// docs/platform-commands.md lists them). Unknown names answer an error.
Result<std::filesystem::path> resolve_directory(std::string_view name);
// An XDG user folder (XDG_DOWNLOAD_DIR, XDG_DOCUMENTS_DIR, ...) from user-dirs.dirs,
// or nullopt when it is not configured.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view key);

}  // namespace mivo::platform
