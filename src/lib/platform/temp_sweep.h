#pragma once
// Leftovers of writers that were killed: our own temporaries, by their exact name
// forms, whose process is gone. Never another name, never a live writer's.
//   .{name}-{write|backup|restore|portable|portable-import|trim|write-test}-{pid}-{ns}.tmp
//   {name}.mivo-tmp-{pid}-{n}
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace mivo::platform {

// The writer's process id when `name` is one of our temporary names.
std::optional<long> temporary_owner(std::string_view name);

// `name` is one of our temporary names and its writer is another process that has ended.
bool is_dead_temporary(std::string_view name);

// Removes the dead temporaries directly in `dir` (files, or folders with their
// contents; links are removed, never followed). Errors are ignored. The new content of a
// project write killed between its two renames (project.json gone, its old content moved to
// project.json.bak) stays: the next read or write of that project puts it in place.
void sweep_dead_temporaries(const std::filesystem::path& dir);

// The same in each root and in each folder directly below it (project folders).
void sweep_roots(const std::vector<std::filesystem::path>& roots);

}  // namespace mivo::platform
