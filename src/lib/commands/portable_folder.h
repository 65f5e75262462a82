#pragma once
// Inspection, export and import of portable project folders.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "lib/commands/commands.h"
#include "lib/commands/portable_format.h"

namespace mivo::commands {

struct PortableInspection {
  PortableProjectSummary summary;
  std::filesystem::path root;  // canonical
  PortableProjectManifest manifest;
};

// Reads and checks a portable folder; with `verify` every asset is hashed too.
Result<PortableInspection> inspect_portable_folder(const std::string& path, bool verify);

// Copies `from` to the new file `to`, hashing the bytes copied.
Result<std::pair<std::uint64_t, std::string>> copy_asset_hashed(const std::filesystem::path& from,
                                                                const std::filesystem::path& to);

Result<PortableProjectSummary> export_portable_folder(const std::string& source_project_dir,
                                                      const std::string& target_path,
                                                      const std::string& project_name,
                                                      const std::string& created_at,
                                                      const std::string& snapshot_json);

Result<PortableProjectSummary> import_portable_folder(const std::string& source_path,
                                                      const std::string& target_project_dir);

// Whether a folder holds no file or link at any depth (true when it is absent).
Result<bool> dir_free_of_files(const std::filesystem::path& dir);

}  // namespace mivo::commands
