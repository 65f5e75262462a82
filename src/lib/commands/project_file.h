#pragma once
// The atomic write of a project's project.json with its backup project.json.bak.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"

namespace mivo::commands {

// What identifies one version of project.json: its size, its modification time
// and the SHA-256 of its bytes.
struct ProjectStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string sha256;  // 64 lowercase hexadecimal digits
  // The page's save stamp of the snapshot this content holds, when the app wrote it with one.
  std::optional<std::int64_t> copy_stamp;
};
// {"size", "mtimeMs", "sha256", "copyStamp"?}
nlohmann::ordered_json to_json(const ProjectStamp& s);
// A stamp the page sent back; null, or a value of another shape, gives nothing.
std::optional<ProjectStamp> stamp_from_json(const nlohmann::json& v);

struct ProjectWriteOutcome {
  ProjectStamp stamp;  // the file as just written
  // Where the file found on disk was kept when it was not the app's last write
  // (changed by another program, or unreadable).
  std::optional<std::filesystem::path> outside_copy;
};
// {"stamp", "outsideCopy"?}
nlohmann::ordered_json to_json(const ProjectWriteOutcome& o);

// The name of the kept copy of an outside version: "project.json.outside-{local
// date}-{time}.json", with "-{n}" before ".json" from the second copy of one second on.
std::string outside_copy_name(std::time_t when, int n);

// The app's data folder, set once at start: it holds this installation's id, which names the
// records kept beside each project.json, and a copy of those records. Until then, or with an
// empty path, both live in memory only. Forgets what was known before.
void keep_project_writes_in(const std::filesystem::path& data_dir);

// The texts of failures the page tells apart by the code at their end ("(os error N)" for a
// system error, "(mivo error {code})" for these).
// The project folder is no longer where the page knew it.
std::string project_folder_gone_text(const std::filesystem::path& folder);
// project.json is neither a file nor a folder (a named pipe, a device, a socket).
std::string not_a_file_text(mode_t mode);

// The blocking body of write_project_file_atomic for a path already resolved
// and allowed by the run-time scope. Writes of one target are serialised.
// The writer's record of its own last write or read of the target decides whose file it finds.
// With `make_folder` false the project folder must exist already: a folder gone since the
// page knew it is not made again (`project_folder_gone_text`). `copy_stamp` is the page's
// save stamp of `content`, kept in the record beside the file.
struct ProjectWriteOptions {
  bool make_folder = true;
  std::optional<std::int64_t> copy_stamp;
};
Result<ProjectWriteOutcome> write_project_file(const std::filesystem::path& path, std::string_view content,
                                               ProjectWriteOptions options = {});

// The file at `path` now, and whether its content is the app's last write or read
// of it (or the write in flight); `own` is empty when the app knows nothing of it. When
// it is the app's own, `stamp.copy_stamp` is the page's save stamp the record gives it.
struct ProjectFileState {
  ProjectStamp stamp;
  std::optional<bool> own;
};
// With `loaded` the page has just read the file: its content becomes the app's own.
Result<std::optional<ProjectFileState>> project_file_state(const std::filesystem::path& path, bool loaded);

// project.json (or project.json.bak) read once: the state of the very bytes read, and the bytes. Nothing when
// there is no file; a folder in its place fails with "无法读取工程文件：…(os error 21)".
// The read is remembered, so that holding its content needs no second read.
struct ProjectFileRead {
  ProjectFileState state;
  std::string bytes;
};
Result<std::optional<ProjectFileRead>> read_project_file_once(const std::filesystem::path& path);

// The page holds the content of this size and SHA-256 (the one it read): it becomes the
// app's own, unless the file changed since that read (then its record stays as it is).
Result<void> hold_project_file_content(const std::filesystem::path& path, std::uint64_t size, const std::string& sha256);

// The stamp of the file at `path` now; nothing when there is no file.
Result<std::optional<ProjectStamp>> stamp_project_file(const std::filesystem::path& path);

// Writes `content` through `temp` (flushed), keeps beside `target` a version that is not the
// app's own, keeps the record, moves a valid old `target` over `backup` (before `target` changes:
// when it cannot be moved, `target` is untouched and the call fails), moves `temp` over `target`,
// and restores `target` when it is lost. The save needs room for `content` once. `keep_temp` is
// set when the new content's temporary must survive (it then holds the only copy of the new snapshot).
Result<ProjectWriteOutcome> atomic_replace_project_file(const std::filesystem::path& temp, std::string_view content,
                                                        const std::filesystem::path& target,
                                                        const std::filesystem::path& backup, bool& keep_temp,
                                                        std::optional<std::int64_t> copy_stamp = std::nullopt);

}  // namespace mivo::commands
