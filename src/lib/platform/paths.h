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
