#pragma once
// The record of the app's own writes of each project.json: the content it last wrote or read
// there (and, while a write runs, the content it replaces), so that a file another program
// changed is told from the app's own. It is kept where the write lands, in the project folder's
// ".project-write.json" under this installation's id and the file's path, and a write whose
// record cannot be kept there fails: a full data disk never leaves it stale. A copy of the
// folder elsewhere carries a record of another path, which says nothing of the copy. The data folder's copy of all records
// (best effort) serves folders whose record is not this installation's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "lib/commands/project_file.h"
#include "lib/core/result.h"

namespace mivo::commands {

// The identity of an open regular file: a write by anyone (a new inode, or an in-place change)
// changes it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileIdentity& o) const;
};
std::optional<FileIdentity> identity_of(int fd);

struct WrittenFile {
  std::optional<FileIdentity> id;  // unknown for a write of an earlier run
  ProjectStamp stamp;
  // While a write runs: the content it replaces, which is the app's own until the rename (the
  // record is kept before the rename, so a kill between counts both).
  std::optional<ProjectStamp> prior;
  // The content of this size and SHA-256 (computed on first use) when it is one of the two.
  template <class Sha>
  const ProjectStamp* match(std::uint64_t size, Sha&& sha) const {
    if (stamp.size == size && stamp.sha256 == sha()) return &stamp;
    if (prior && prior->size == size && prior->sha256 == sha()) return &*prior;
    return nullptr;
  }
};

// The name of the record beside each project.json.
inline constexpr const char* kProjectWriteRecord = ".project-write.json";

// The records of this process: what it knows of each target in this run, then the record in
// the target's folder (this installation's), then the data folder's copy.
class WrittenFiles {
 public:
  std::optional<WrittenFile> find(const std::filesystem::path& target);
  // Before a write's rename: the record in the target's folder must be kept, or the write fails.
  Result<void> record(const std::filesystem::path& target, const WrittenFile& file);
  // Best effort (a load, the end of a write, a failed write): nothing is told when it is not kept.
  void remember(const std::filesystem::path& target, std::optional<WrittenFile> file);
};
WrittenFiles& written_files();

}  // namespace mivo::commands
