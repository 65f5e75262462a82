#include "lib/commands/project_file.h"

#include "lib/platform/temp_sweep.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#include <ctime>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands/commands.h"
#include "lib/commands/durable_write.h"
#include "lib/commands/json_strict.h"
#include "lib/commands/os_seam.h"
#include "lib/commands/portable_format.h"
#include "lib/commands/project_writes.h"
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

std::int64_t millis(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.hex();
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

// The last read of each target for the page, by the identity of the file read: holding that
// content later needs no second read, and a file changed since is never taken for it.
struct LastRead {
  FileIdentity id;
  ProjectStamp stamp;
};
std::mutex last_reads_mu;
std::map<std::string, LastRead>& last_reads() {
  static std::map<std::string, LastRead> reads;
  return reads;
}

// Keeps the file now at `target` (open as `fd`, or unopenable when `fd` is -1)
// under a dated name beside it that no later write replaces: a hard link to the
// flushed file, else a synced copy of `bytes` (read from `fd` when not given).
Result<fs::path> keep_outside_copy(int fd, const fs::path& target, std::optional<std::string>& bytes) {
  constexpr std::string_view failed = "无法保留外部修改的工程文件：";
  const bool can_link = fd < 0 || os().fsync(fd) == 0;
  const std::time_t now = std::time(nullptr);
  for (int n = 1; n <= 1000; ++n) {
    const fs::path copy = target.parent_path() / outside_copy_name(now, n);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(copy, ec))) continue;
    if (can_link) {
      const bool linked = fd < 0 ? ::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, copy.c_str(), 0) == 0
                                 : link_same_file(fd, target, copy);
      if (linked) return copy;
      if (errno == EEXIST) continue;
      if (fd < 0) return err(std::string(failed) + os_error_text(errno));
    }
    if (!bytes) {
      if (::lseek(fd, 0, SEEK_SET) != 0) return err(std::string(failed) + os_error_text(errno));
      UniqueFd again(::dup(fd));
      auto read = read_fd_bytes(again);
      if (!read) return err(std::string(failed) + read.error());
      bytes = std::move(*read);
    }
    UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
      if (errno == EEXIST) continue;
      return err(std::string(failed) + os_error_text(errno));
    }
    auto w = write_all(out.get(), bytes->data(), bytes->size());
    if (w && os().fsync(out.get()) != 0) w = err(os_error_text(errno));
    if (w) return copy;
    remove_file_quietly(copy);  // our own half-written copy
    return err(std::string(failed) + w.error());
  }
  return err(std::string(failed) + os_error_text(EEXIST));
}

// Copies `from` over `to` by way of a synced temporary; answers whether it did.
bool restore_copy(const fs::path& from, const fs::path& to) {
  auto bytes = read_file_bytes(from);
  if (!bytes) return false;
  auto temp = temp_sibling_path(to, "restore");
  if (!temp) return false;
  if (write_new_file_synced(*temp, *bytes) && os().rename(*temp, to) == 0) {
    sync_parent_dir(to);
    return true;
  }
  remove_file_quietly(*temp);
  return false;
}

// Moves the old project.json over project.json.bak (when the rename fails and a backup is
// there, that backup is removed and the rename tried once more). Any failure leaves
// project.json as it was and says "无法替换旧工程文件：" with the system error; a folder in the
// backup's place carries its code.
Result<void> move_to_backup(const fs::path& target, const fs::path& backup) {
  int e = os().rename(target, backup);
  if (e != 0 && exists_followed(backup)) {
    const int removed = os().unlink(backup);
    e = removed != 0 ? removed : os().rename(target, backup);
  }
  if (e == 0) return {};
  std::error_code ec;
  const bool folder = fs::is_directory(fs::symlink_status(backup, ec));
  return err("无法替换旧工程文件：" + os_error_text(e) + (folder ? " (mivo error backup-folder)" : ""));
}

// The nanoseconds in a temporary sibling's name (".{name}-{label}-{pid}-{ns}.tmp"), 0 when none.
unsigned __int128 temp_nanos(std::string_view name) {
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos || !name.ends_with(".tmp")) return 0;
  unsigned __int128 v = 0;
  for (char c : name.substr(dash + 1, name.size() - dash - 5)) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// A write killed between its two renames left project.json gone, the old content as
// project.json.bak and the new content flushed in its temporary, which the record beside the
// file names: that write is finished now (the caller holds the target lock). Nothing else is
// ever put in place: a temporary of other content, or one whose writer still runs, stays.
void finish_interrupted_write(const fs::path& target) {
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) return;
  std::vector<std::pair<unsigned __int128, fs::path>> left;
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".project.json-write-") && platform::is_dead_temporary(name)) left.emplace_back(temp_nanos(name), it->path());
  }
  if (left.empty()) return;
  const auto recorded = written_files().find(target);
  if (!recorded) return;
  std::sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [ns, temp] : left) {
    auto bytes = read_file_bytes(temp);
    if (!bytes || !validate_snapshot_json(*bytes)) continue;
    const std::string sha = sha256_hex(*bytes);
    if (!recorded->match(bytes->size(), [&]() -> const std::string& { return sha; })) continue;
    if (os().rename_noreplace(temp, target) == 0) sync_parent_dir(target);
    return;
  }
}

// A project.json that is a link is never written through: neither the link nor the
// file it names is changed.
bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
std::string link_refused() { return "工程文件 project.json 是一个链接，不会写入：" + os_error_text(ELOOP); }
constexpr std::string_view unauthorized = "工程文件路径未获得写入授权";

// project.json opened for reading, never waiting (a named pipe in its place would wait for a
// writer) and never through a link; nothing when there is none. A folder, a link or a special
// file there fails at once (`failed` starts the text of other failures). `unreadable`: the
// file is there but cannot be opened (a write keeps it aside).
struct OpenedFile {
  UniqueFd fd;
  FileIdentity id;
};
struct Opened : Result<std::optional<OpenedFile>> {
  using Result::Result;
  bool unreadable = false;
};
Opened open_project_file(const fs::path& path, std::string_view failed) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return std::optional<OpenedFile>();
    if (e == ELOOP) return err(link_refused());
    Opened out = err(std::string(failed) + os_error_text(e));
    out.unreadable = exists_followed(path);
    return out;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err(std::string(failed) + os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return err(std::string(failed) + os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(not_a_file_text(st.st_mode));
  const auto id = identity_of(fd.get());
  return std::optional<OpenedFile>(OpenedFile{std::move(fd), *id});
}

// The target of a project file command: the scope first, by where the file lies (its folder
// resolved, its own name as given), so a path outside every authorized folder learns nothing
// of what lies there; then the refusal of a link; then the resolved path, which must lie in
// the scope too.
Result<fs::path> scoped_target(const AppHandle& app, const std::string& path, bool refuse_link) {
  const fs::path given(path);
  auto parent = platform::resolve_checked(given.parent_path().string());
  if (!parent || !app.fs_scope.contains_resolved(*parent / given.filename())) return err(std::string(unauthorized));
  const bool link = is_link(path);
  if (refuse_link && link) return err(link_refused());
  // A link whose file lies outside the scope is told as a link (the page says what to do).
  auto resolved = platform::resolve_checked(path);
  if (!resolved || !app.fs_scope.contains_resolved(*resolved)) return err(link ? link_refused() : std::string(unauthorized));
  return *resolved;
}

}  // namespace

std::string outside_copy_name(std::time_t when, int n) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = std::string("project.json.outside-") + stamp;
  if (n > 1) name += "-" + std::to_string(n);
  return name + ".json";
}

std::string project_folder_gone_text(const fs::path& folder) {
  return "项目文件夹已不在原处：" + folder.string() + " (mivo error folder-gone)";
}

std::string not_a_file_text(mode_t mode) {
  const char* kind = S_ISFIFO(mode) ? "命名管道" : S_ISCHR(mode) ? "字符设备" : S_ISBLK(mode) ? "块设备" : S_ISSOCK(mode) ? "套接字" : "特殊文件";
  return std::string("工程文件 project.json 不是普通文件，不会读取或写入：") + kind + " (mivo error not-a-file)";
}

nlohmann::ordered_json to_json(const ProjectWriteOutcome& o) {
  nlohmann::ordered_json j = {{"stamp", to_json(o.stamp)}};
  if (o.outside_copy) j["outsideCopy"] = o.outside_copy->string();
  return j;
}

Result<ProjectWriteOutcome> atomic_replace_project_file(const fs::path& temp, std::string_view content,
                                                        const fs::path& target, const fs::path& backup,
                                                        bool& keep_temp, std::optional<std::int64_t> copy_stamp) {
  keep_temp = false;
  auto written = create_file_written(temp, content);
  if (!written) return err(written.error());
  ProjectWriteOutcome outcome;
  const std::string new_sha = sha256_hex(content);
  std::optional<ProjectStamp> prior;  // the old file's content, when it stays the app's own
  bool backup_due = false;             // the old file is a valid snapshot: it becomes project.json.bak

  const auto remembered = written_files().find(target);
  auto old = open_project_file(target, "无法替换旧工程文件：");
  if (!old && !old.unreadable) return err(old.error());
  if (old && *old) {
    auto& [old_fd, old_id] = **old;
    bool ours = remembered && remembered->id && *remembered->id == old_id;
    std::optional<std::string> old_bytes;  // read only when the file is not known
    std::optional<std::string> old_sha;
    const ProjectStamp* known = ours ? &remembered->stamp : nullptr;
    bool valid = ours;
    if (!ours) {
      if (auto bytes = read_fd_bytes(old_fd)) old_bytes = std::move(*bytes);
      // A snapshot scan also proves the text is UTF-8.
      valid = old_bytes && validate_snapshot_json(*old_bytes);
      // The same bytes as the app's last write or read (touched, or copied back by a
      // sync tool) are still the app's own file.
      if (valid && remembered) {
        old_sha = sha256_hex(*old_bytes);
        known = remembered->match(old_bytes->size(), [&]() -> const std::string& { return *old_sha; });
        ours = known != nullptr;
      }
    }
    // Not the app's last write or read of this file: another program's version, another
    // installation's, a copy the app never opened, or a file nobody can open as a snapshot.
    // It is kept under a name of its own before anything is saved over it.
    if (!ours) {
      auto kept = keep_outside_copy(old_fd.get(), target, old_bytes);
      if (!kept) return err(kept.error());
      outcome.outside_copy = std::move(*kept);
    }
    if (valid) {
      backup_due = true;
      if (known) {
        prior = *known;
      } else {
        if (!old_sha) old_sha = sha256_hex(*old_bytes);
        prior = ProjectStamp{old_bytes->size(), millis(old_id.mtime), *old_sha, std::nullopt};
      }
    }
  } else if (old.unreadable) {
    // There but not readable: kept aside before it is replaced.
    std::optional<std::string> none;
    auto kept = keep_outside_copy(-1, target, none);
    if (!kept) return err(kept.error());
    outcome.outside_copy = std::move(*kept);
  }

  if (auto synced = sync_written(*written); !synced) return err(synced.error());
  // Kept beside the file before anything is renamed: a kill at any step leaves a file the
  // record counts as the app's, and a record that cannot be kept there fails the write.
  const ProjectStamp fresh{static_cast<std::uint64_t>(content.size()), 0, new_sha, copy_stamp};
  if (auto recorded = written_files().record(target, WrittenFile{std::nullopt, fresh, prior}); !recorded)
    return err(recorded.error());
  const auto forget_write = [&] {
    written_files().remember(target, prior ? std::optional<WrittenFile>(WrittenFile{std::nullopt, *prior, std::nullopt}) : std::nullopt);
  };
  if (backup_due) {
    // The old file itself becomes the backup, before project.json changes: a rename, so the save
    // needs room for its new content only (the old backup's room is given back), and the backup
    // is never a second name of the live file. Until the next rename the folder holds the old
    // version as project.json.bak and the new one flushed beside it (a kill there is finished by
    // the next read or write). When it cannot be moved, project.json stays as it is.
    if (auto moved = move_to_backup(target, backup); !moved) {
      forget_write();
      return err(moved.error());
    }
  }
  auto replaced = replace_file(temp, target);
  if (replaced) {
    // One directory flush covers both renames.
    sync_parent_dir(target);
    struct stat st;
    outcome.stamp = fresh;
    outcome.stamp.mtime_ms = ::fstat(written->get(), &st) == 0 ? millis(st.st_mtim) : 0;
    written_files().remember(target, WrittenFile{identity_of(written->get()), outcome.stamp, std::nullopt});
    return outcome;
  }
  forget_write();
  if (exists_followed(target)) return err(replaced.error());
  // project.json is gone (the old file moved to the backup just before, or lost): its last
  // version comes back from the backup, copied, else moved back when there is no room for a copy.
  if (exists_followed(backup) && !restore_copy(backup, target) && backup_due) {
    if (os().rename(backup, target) == 0) sync_parent_dir(target);
  }
  if (!exists_followed(target)) {
    // Neither the old file nor its backup is there: the new content must not be lost.
    if (os().rename(temp, target) == 0) {
      sync_parent_dir(target);
      written_files().remember(target, WrittenFile{std::nullopt, fresh, std::nullopt});
    } else {
      keep_temp = true;
    }
  }
  return err(replaced.error());
}

Result<ProjectWriteOutcome> write_project_file(const fs::path& path, std::string_view content, ProjectWriteOptions options) {
  if (path.filename() != "project.json") return err("只能安全写入 project.json");
  if (!validate_snapshot_json(content)) return err("工程快照缺少有效的节点或连线数据");
  const fs::path parent = path.parent_path();
  std::error_code ec;
  // A project.json alone under the old name would be half a project (no backup, no media).
  const auto gone = [&] { return !options.make_folder && !fs::is_directory(parent, ec); };
  if (gone()) return err(project_folder_gone_text(parent));
  if (options.make_folder) {
    fs::create_directories(parent, ec);
    if (ec) return err("无法创建工程目录：" + os_error_text(ec.value()));
  }
  auto temp = temp_sibling_path(path, "write");
  if (!temp) return err(temp.error());
  const fs::path backup = parent / "project.json.bak";

  auto lock_slot = target_locks().acquire(path.string());
  bool keep_temp = false;
  std::optional<Result<ProjectWriteOutcome>> outcome;
  {
    std::lock_guard lock(*lock_slot);
    finish_interrupted_write(path);
    platform::sweep_dead_temporaries(parent);
    outcome.emplace(atomic_replace_project_file(*temp, content, path, backup, keep_temp, options.copy_stamp));
  }
  if (!keep_temp) remove_file_quietly(*temp);
  // The folder went away while the write ran.
  if (!*outcome && gone()) return err(project_folder_gone_text(parent));
  return std::move(*outcome);
}

namespace {

// The file at `path` read whole (the caller holds its target lock): its identity, bytes and
// state, `own` by the record of the app's writes. Nothing when there is no file.
struct TargetRead {
  FileIdentity id;
  ProjectFileRead read;
};
Result<std::optional<TargetRead>> read_target(const fs::path& path) {
  if (path.filename() == "project.json") finish_interrupted_write(path);
  auto opened = open_project_file(path, "无法读取工程文件：");
  if (!opened) return err(opened.error());
  if (!*opened) return std::optional<TargetRead>();
  auto& [fd, id] = **opened;
  auto bytes = read_fd_bytes(fd);
  if (!bytes) return err("无法读取工程文件：" + bytes.error());
  TargetRead r{id, {{{bytes->size(), millis(id.mtime), sha256_hex(*bytes), std::nullopt}, std::nullopt}, std::move(*bytes)}};
  auto& state = r.read.state;
  // The record speaks of project.json alone (the backup is read with no word on it).
  if (const auto known = path.filename() == "project.json" ? written_files().find(path) : std::nullopt) {
    const auto* entry = known->match(state.stamp.size, [&]() -> const std::string& { return state.stamp.sha256; });
    state.own = entry != nullptr;
    if (entry) state.stamp.copy_stamp = entry->copy_stamp;
  }
  return std::optional<TargetRead>(std::move(r));
}

}  // namespace

Result<std::optional<ProjectFileState>> project_file_state(const fs::path& path, bool loaded) {
  if (path.filename() != "project.json") return err("只能读取 project.json 的状态");
  auto lock_slot = target_locks().acquire(path.string());
  std::lock_guard lock(*lock_slot);
  auto r = read_target(path);
  if (!r) return err(r.error());
  if (!*r) return std::optional<ProjectFileState>();
  auto& state = (*r)->read.state;
  // The page now holds this content: later writes build on it. A file another program
  // changed stays unknown, so the next write keeps it beside the new one.
  if (loaded && state.own != false) written_files().remember(path, WrittenFile{(*r)->id, state.stamp, std::nullopt});
  return std::optional<ProjectFileState>(std::move(state));
}

Result<std::optional<ProjectFileRead>> read_project_file_once(const fs::path& path) {
  // The backup too: start-up may build the recovery copy on it when project.json changed outside.
  if (path.filename() != "project.json" && path.filename() != "project.json.bak")
    return err("只能读取 project.json 或 project.json.bak");
  auto lock_slot = target_locks().acquire(path.string());
  std::lock_guard lock(*lock_slot);
  auto r = read_target(path);
  if (!r) return err(r.error());
  if (!*r) return std::optional<ProjectFileRead>();
  std::lock_guard reads(last_reads_mu);
  last_reads()[path.native()] = LastRead{(*r)->id, (*r)->read.state.stamp};
  return std::optional<ProjectFileRead>(std::move((*r)->read));
}

Result<void> hold_project_file_content(const fs::path& path, std::uint64_t size, const std::string& sha256) {
  if (path.filename() != "project.json") return err("只能读取 project.json 的状态");
  auto lock_slot = target_locks().acquire(path.string());
  std::lock_guard lock(*lock_slot);
  std::optional<LastRead> last;
  {
    std::lock_guard reads(last_reads_mu);
    if (auto it = last_reads().find(path.native()); it != last_reads().end()) last = it->second;
  }
  if (!last || last->stamp.size != size || last->stamp.sha256 != sha256) return {};
  // Still the file that was read (a write since, the app's or another program's, changes it).
  auto opened = open_project_file(path, "");
  if (!opened || !*opened || !((*opened)->id == last->id)) return {};
  written_files().remember(path, WrittenFile{(*opened)->id, last->stamp, std::nullopt});
  return {};
}

Result<std::optional<ProjectStamp>> stamp_project_file(const fs::path& path) {
  if (path.filename() != "project.json") return err("只能读取 project.json 的状态");
  auto opened = open_project_file(path, "无法读取工程文件：");
  if (!opened) return err(opened.error());
  if (!*opened) return std::optional<ProjectStamp>();
  auto bytes = read_fd_bytes((*opened)->fd);
  if (!bytes) return err("无法读取工程文件：" + bytes.error());
  return std::optional<ProjectStamp>(ProjectStamp{bytes->size(), millis((*opened)->id.mtime), sha256_hex(*bytes), std::nullopt});
}

void write_project_file_atomic(AppHandle app, Blocking& blocking, std::string path, std::string content,
                               Done<json> done) {
  auto resolved = scoped_target(app, path, true);
  if (!resolved) return done(err(resolved.error()));
  blocking.submit(
      "工程保存任务异常",
      [target = std::move(*resolved), content = std::move(content)]() -> Result<json> {
        auto r = write_project_file(target, content);
        if (!r) return err(r.error());
        return json(to_json(*r));
      },
      std::move(done));
}

void write_project_file_parts(AppHandle app, Blocking& blocking, std::string path, ProjectParts parts,
                              Done<json> done) {
  auto resolved = scoped_target(app, path, true);
  if (!resolved) return done(err(resolved.error()));
  blocking.submit(
      "工程保存任务异常",
      [target = std::move(*resolved), parts = std::move(parts)]() mutable -> Result<json> {
        auto& cache = project_parts_cache();
        auto whole = cache.assemble(target.string(), parts);
        if (!whole) return err(whole.error());
        auto r = write_project_file(target, whole->content, {!parts.folder_exists, parts.copy_stamp});
        if (!r) return err(r.error());
        cache.keep(target.string(), std::move(parts.plan), std::move(whole->parts));
        return json(to_json(*r));
      },
      std::move(done));
}

Result<json> write_project_file_atomic(AppHandle& app, Blocking& blocking, const std::string& path,
                                       const std::string& content) {
  return wait_for<json>([&](Done<json> d) { write_project_file_atomic(app, blocking, path, content, std::move(d)); });
}

void project_file_stamp(AppHandle app, Blocking& blocking, std::string path, bool loaded, Done<json> done) {
  auto resolved = scoped_target(app, path, false);
  if (!resolved) return done(err(resolved.error()));
  blocking.submit(
      "工程文件读取任务异常",
      [target = std::move(*resolved), loaded]() -> Result<json> {
        auto r = project_file_state(target, loaded);
        if (!r) return err(r.error());
        if (!*r) return json(nullptr);
        json j = to_json((*r)->stamp);
        j["own"] = (*r)->own ? json(*(*r)->own) : json(nullptr);
        return j;
      },
      std::move(done));
}

Result<json> project_file_stamp(AppHandle& app, Blocking& blocking, const std::string& path, bool loaded) {
  return wait_for<json>([&](Done<json> d) { project_file_stamp(app, blocking, path, loaded, std::move(d)); });
}

void read_project_file(AppHandle app, Blocking& blocking, std::string path,
                       Done<std::optional<std::vector<std::uint8_t>>> done) {
  auto resolved = scoped_target(app, path, false);
  if (!resolved) return done(err(resolved.error()));
  // The bytes go past the JSON answer of the blocking job.
  auto out = std::make_shared<std::optional<std::vector<std::uint8_t>>>();
  blocking.submit(
      "工程文件读取任务异常",
      [target = std::move(*resolved), out]() -> Result<json> {
        auto r = read_project_file_once(target);
        if (!r) return err(r.error());
        if (!*r) return json(nullptr);
        json head = to_json((*r)->state.stamp);
        head["own"] = (*r)->state.own ? json(*(*r)->state.own) : json(nullptr);
        const std::string line = head.dump() + "\n";
        std::vector<std::uint8_t> bytes;
        bytes.reserve(line.size() + (*r)->bytes.size());
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.insert(bytes.end(), (*r)->bytes.begin(), (*r)->bytes.end());
        *out = std::move(bytes);
        return json(true);
      },
      [out, done = std::move(done)](Result<json> r) {
        if (!r) return done(err(r.error()));
        done(std::move(*out));
      });
}

Result<std::optional<std::vector<std::uint8_t>>> read_project_file(AppHandle& app, Blocking& blocking,
                                                                    const std::string& path) {
  return wait_for<std::optional<std::vector<std::uint8_t>>>(
      [&](Done<std::optional<std::vector<std::uint8_t>>> d) { read_project_file(app, blocking, path, std::move(d)); });
}

void hold_project_file(AppHandle app, Blocking& blocking, std::string path, std::uint64_t size, std::string sha256,
                       Done<void> done) {
  auto resolved = scoped_target(app, path, false);
  if (!resolved) return done(err(resolved.error()));
  blocking.submit(
      "工程文件读取任务异常",
      [target = std::move(*resolved), size, sha256 = std::move(sha256)]() -> Result<json> {
        auto r = hold_project_file_content(target, size, sha256);
        if (!r) return err(r.error());
        return json(nullptr);
      },
      [done = std::move(done)](Result<json> r) {
        if (!r) return done(err(r.error()));
        done({});
      });
}

Result<void> hold_project_file(AppHandle& app, Blocking& blocking, const std::string& path, std::uint64_t size,
                               const std::string& sha256) {
  return wait_for<void>([&](Done<void> d) { hold_project_file(app, blocking, path, size, sha256, std::move(d)); });
}

}  // namespace mivo::commands
