#pragma once
// The atomic write of a project's project.json with its backup project.json.bak.
#include <filesystem>
#include <string_view>

#include "lib/core/result.h"

namespace mivo::commands {

// The blocking body of write_project_file_atomic for a path already resolved
// and allowed by the run-time scope. Writes of one target are serialised.
Result<void> write_project_file(const std::filesystem::path& path, std::string_view content);

// Writes `content` through `temp`, backs up a valid old `target` through
// `backup_temp` to `backup`, replaces `target`, and restores it when it is lost.
// `keep_temp` is set when the new content's temporary must survive (it then
// holds the only copy of the new snapshot).
Result<void> atomic_replace_project_file(const std::filesystem::path& temp, std::string_view content,
                                         const std::filesystem::path& target,
                                         const std::filesystem::path& backup_temp,
                                         const std::filesystem::path& backup, bool& keep_temp);

}  // namespace mivo::commands
