#include "lib/commands/project_file.h"

#include "lib/platform/temp_sweep.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands/commands.h"
#include "lib/commands/durable_write.h"
#include "lib/commands/json_strict.h"
#include "lib/commands/os_seam.h"
#include "lib/platform/fs_scope.h"

namespace fs = std::filesystem;

namespace mivo::commands {

namespace {

bool exists_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// One mutex per target path while any write of it runs.
class TargetLocks {
 public:
  std::shared_ptr<std::mutex> acquire(const std::string& key) {
    std::lock_guard lock(mu_);
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
    auto& slot = locks_[key];
    auto m = slot.lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      slot = m;
    }
    return m;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
  static TargetLocks locks;
  return locks;
}

// The inode of a project.json this process wrote: its content passed the snapshot
// rule and was flushed before its rename. A file still carrying that identity needs
// neither a read, a scan nor a flush before it becomes the backup; any other
// writer (a new inode, or an in-place change) changes the identity.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

std::optional<FileIdentity> identity_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Links `target` to `link` when it still names the open file `fd`.
bool link_same_file(int fd, const fs::path& target, const fs::path& link) {
  if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  struct stat a, b;
  if (::fstat(fd, &a) == 0 && ::lstat(link.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return true;
  remove_file_quietly(link);  // another writer replaced the file meanwhile
  return false;
}

class WrittenFiles {
 public:
  bool is_ours(const fs::path& target, const FileIdentity& id) {
    std::lock_guard lock(mu_);
    auto it = files_.find(target.native());
    return it != files_.end() && it->second == id;
  }
  void remember(const fs::path& target, std::optional<FileIdentity> id) {
    std::lock_guard lock(mu_);
    if (id) {
      files_[target.native()] = *id;
    } else {
      files_.erase(target.native());
    }
  }

 private:
  std::mutex mu_;
  std::map<std::string, FileIdentity> files_;
};

WrittenFiles& written_files() {
  static WrittenFiles files;
  return files;
}

// Copies `from` over `to` by way of a synced temporary; errors are ignored.
void restore_copy(const fs::path& from, const fs::path& to) {
  auto bytes = read_file_bytes(from);
  if (!bytes) return;
  auto temp = temp_sibling_path(to, "restore");
  if (!temp) return;
  if (write_new_file_synced(*temp, *bytes) && os().rename(*temp, to) == 0) {
    sync_parent_dir(to);
    return;
  }
  remove_file_quietly(*temp);
}

}  // namespace

Result<void> atomic_replace_project_file(const fs::path& temp, std::string_view content, const fs::path& target,
                                         const fs::path& backup_temp, const fs::path& backup, bool& keep_temp) {
  keep_temp = false;
  auto written = create_file_synced(temp, content);
  if (!written) return err(written.error());

  if (UniqueFd old_fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC)); old_fd.valid()) {
    const auto old_id = identity_of(old_fd.get());
    const bool ours = old_id && written_files().is_ours(target, *old_id);
    std::optional<std::string> old_text;  // read only when the file is not known
    if (!ours) {
      // A snapshot scan also proves the text is UTF-8.
      if (auto old = read_fd_bytes(old_fd); old && validate_snapshot_json(*old)) old_text = std::move(*old);
    }
    if (ours || old_text) {
      // The backup shares the old file's flushed bytes through a hard link; file
      // systems without links get a synced copy.
      const bool linked = (ours || os().fsync(old_fd.get()) == 0) && link_same_file(old_fd.get(), target, backup_temp);
      if (!linked) {
        if (!old_text) {
          auto old = read_fd_bytes(old_fd);
          if (!old) return err("无法写入工程临时文件：" + old.error());
          old_text = std::move(*old);
        }
        if (auto w = write_new_file_synced(backup_temp, *old_text); !w) return w;
      }
      if (auto r = replace_file(backup_temp, backup); !r) return r;
    }
  }

  auto replaced = replace_file(temp, target);
  if (replaced) {
    // One directory flush covers both renames of this folder.
    sync_parent_dir(target);
    written_files().remember(target, identity_of(written->get()));
    return {};
  }
  written_files().remember(target, std::nullopt);
  if (exists_followed(target)) return replaced;
  if (exists_followed(backup)) restore_copy(backup, target);
  if (!exists_followed(target)) {
    // Neither the old file nor its backup is there: the new content must not be lost.
    if (os().rename(temp, target) == 0) {
      sync_parent_dir(target);
    } else {
      keep_temp = true;
    }
  }
  return replaced;
}

Result<void> write_project_file(const fs::path& path, std::string_view content) {
  if (path.filename() != "project.json") return err("只能安全写入 project.json");
  if (!validate_snapshot_json(content)) return err("工程快照缺少有效的节点或连线数据");
  const fs::path parent = path.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err("无法创建工程目录：" + os_error_text(ec.value()));
  platform::sweep_dead_temporaries(parent);
  auto temp = temp_sibling_path(path, "write");
  if (!temp) return err(temp.error());
  const fs::path backup = parent / "project.json.bak";
  auto backup_temp = temp_sibling_path(backup, "backup");
  if (!backup_temp) return err(backup_temp.error());

  auto lock_slot = target_locks().acquire(path.string());
  bool keep_temp = false;
  Result<void> outcome;
  {
    std::lock_guard lock(*lock_slot);
    outcome = atomic_replace_project_file(*temp, content, path, *backup_temp, backup, keep_temp);
  }
  if (!keep_temp) remove_file_quietly(*temp);
  remove_file_quietly(*backup_temp);
  return outcome;
}

void write_project_file_atomic(AppHandle app, Blocking& blocking, std::string path, std::string content,
                               Done<void> done) {
  auto resolved = platform::resolve_checked(path);
  if (!resolved || !app.fs_scope.contains_resolved(*resolved)) return done(err("工程文件路径未获得写入授权"));
  blocking.submit(
      "工程保存任务异常",
      [target = std::move(*resolved), content = std::move(content)]() -> Result<json> {
        if (auto r = write_project_file(target, content); !r) return err(r.error());
        return json(nullptr);
      },
      [done = std::move(done)](Result<json> r) {
        if (!r) return done(err(r.error()));
        done({});
      });
}

Result<void> write_project_file_atomic(AppHandle& app, Blocking& blocking, const std::string& path,
                                       const std::string& content) {
  return wait_for<void>([&](Done<void> d) { write_project_file_atomic(app, blocking, path, content, std::move(d)); });
}

}  // namespace mivo::commands
