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
  if (auto w = write_new_file_synced(temp, content); !w) return w;

  // A snapshot scan also proves the text is UTF-8.
  if (UniqueFd old_fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC)); old_fd.valid()) {
    if (auto old = read_fd_bytes(old_fd); old && validate_snapshot_json(*old)) {
      // The backup shares the old file's flushed bytes through a hard link; file
      // systems without links get a synced copy.
      const bool linked = os().fsync(old_fd.get()) == 0 &&
                          ::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, backup_temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!linked)
        if (auto w = write_new_file_synced(backup_temp, *old); !w) return w;
      if (auto r = replace_file(backup_temp, backup); !r) return r;
    }
  }

  auto replaced = replace_file(temp, target);
  if (replaced) {
    sync_parent_dir(target);
    return {};
  }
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
