#include "lib/commands/project_file.h"

#include "lib/platform/temp_sweep.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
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

struct WrittenFile {
  std::optional<FileIdentity> id;  // unknown for a write of an earlier run
  ProjectStamp stamp;
  // While a write runs: the content it replaces, which is the app's own until the
  // rename (the record is kept before the rename, so a kill between counts both).
  std::optional<ProjectStamp> prior;
  // True when `bytes` (of SHA-256 `sha`, computed on first use) is this content.
  template <class Sha>
  bool holds(std::uint64_t size, Sha&& sha) const {
    if (stamp.size == size && stamp.sha256 == sha()) return true;
    return prior && prior->size == size && prior->sha256 == sha();
  }
};

// The file this app last wrote or read at each target, known by its content: in
// memory, and in the journal file when one is set, so that the next run knows it too.
class WrittenFiles {
 public:
  // As at a start: what is known afterwards comes from the journal.
  void keep_in(const fs::path& journal) {
    std::lock_guard lock(mu_);
    files_.clear();
    journal_ = journal.empty() ? std::nullopt : std::optional<fs::path>(journal);
    loaded_ = false;
  }
  std::optional<WrittenFile> find(const fs::path& target) {
    std::lock_guard lock(mu_);
    load();
    auto it = files_.find(target.native());
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  void remember(const fs::path& target, std::optional<WrittenFile> file) {
    std::lock_guard lock(mu_);
    load();
    if (file) {
      files_[target.native()] = std::move(*file);
    } else {
      files_.erase(target.native());
    }
    save();
  }

 private:
  void load() {
    if (loaded_ || !journal_) return;
    loaded_ = true;
    auto text = read_file_bytes(*journal_);
    if (!text) return;
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return;
    for (const auto& [key, value] : parsed.items()) {
      if (files_.contains(key)) continue;
      auto stamp = stamp_from_json(value);
      if (!stamp) continue;
      std::optional<ProjectStamp> prior;
      if (auto it = value.find("prior"); it != value.end()) prior = stamp_from_json(*it);
      files_[key] = WrittenFile{std::nullopt, std::move(*stamp), std::move(prior)};
    }
  }
  // Best effort: with a lost journal the next run knows the files it reads from then on.
  void save() {
    if (!journal_) return;
    nlohmann::ordered_json all = nlohmann::ordered_json::object();
    for (const auto& [key, file] : files_) {
      all[key] = to_json(file.stamp);
      if (file.prior) all[key]["prior"] = to_json(*file.prior);
    }
    const fs::path temp = journal_->string() + ".tmp-" + std::to_string(::getpid());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = all.dump();
    if (!fd.valid() || !write_all(fd.get(), text.data(), text.size()) || ::rename(temp.c_str(), journal_->c_str()) != 0)
      remove_file_quietly(temp);
  }

  std::mutex mu_;
  std::map<std::string, WrittenFile> files_;
  std::optional<fs::path> journal_;
  bool loaded_ = false;
};

WrittenFiles& written_files() {
  static WrittenFiles files;
  return files;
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

// A project.json that is a link is never written through: neither the link nor the
// file it names is changed.
bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
std::string link_refused() { return "工程文件 project.json 是一个链接，不会写入：" + os_error_text(ELOOP); }
constexpr std::string_view unauthorized = "工程文件路径未获得写入授权";

// The target of a project file command: the scope first, by where the file lies (its folder
// resolved, its own name as given), so a path outside every authorized folder learns nothing
// of what lies there; then the refusal of a link; then the resolved path, which must lie in
// the scope too.
Result<fs::path> scoped_target(const AppHandle& app, const std::string& path, bool refuse_link) {
  const fs::path given(path);
  auto parent = platform::resolve_checked(given.parent_path().string());
  if (!parent || !app.fs_scope.contains_resolved(*parent / given.filename())) return err(std::string(unauthorized));
  if (refuse_link && is_link(path)) return err(link_refused());
  auto resolved = platform::resolve_checked(path);
  if (!resolved || !app.fs_scope.contains_resolved(*resolved)) return err(std::string(unauthorized));
  return *resolved;
}

}  // namespace

void keep_project_writes_in(const fs::path& journal) { written_files().keep_in(journal); }

std::string outside_copy_name(std::time_t when, int n) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = std::string("project.json.outside-") + stamp;
  if (n > 1) name += "-" + std::to_string(n);
  return name + ".json";
}

nlohmann::ordered_json to_json(const ProjectStamp& s) {
  return {{"size", s.size}, {"mtimeMs", s.mtime_ms}, {"sha256", s.sha256}};
}

std::optional<ProjectStamp> stamp_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto size = v.find("size");
  auto mtime = v.find("mtimeMs");
  auto sha = v.find("sha256");
  if (size == v.end() || !size->is_number() || sha == v.end() || !sha->is_string()) return std::nullopt;
  const double bytes = size->get<double>();
  if (bytes < 0 || bytes != static_cast<double>(static_cast<std::uint64_t>(bytes))) return std::nullopt;
  ProjectStamp s;
  s.size = static_cast<std::uint64_t>(bytes);
  if (mtime != v.end() && mtime->is_number()) s.mtime_ms = static_cast<std::int64_t>(mtime->get<double>());
  s.sha256 = sha->get<std::string>();
  return s;
}

nlohmann::ordered_json to_json(const ProjectWriteOutcome& o) {
  nlohmann::ordered_json j = {{"stamp", to_json(o.stamp)}};
  if (o.outside_copy) j["outsideCopy"] = o.outside_copy->string();
  return j;
}

Result<ProjectWriteOutcome> atomic_replace_project_file(const fs::path& temp, std::string_view content,
                                                        const fs::path& target, const fs::path& backup_temp,
                                                        const fs::path& backup, bool& keep_temp) {
  keep_temp = false;
  auto written = create_file_synced(temp, content);
  if (!written) return err(written.error());
  ProjectWriteOutcome outcome;
  const std::string new_sha = sha256_hex(content);
  std::optional<ProjectStamp> prior;  // the old file's content, when it stays the app's own
  // The old file waits under the backup's temporary and goes over project.json.bak once
  // project.json names the new one: a backup moved there first shares the old file's bytes
  // with project.json until the rename, and another program writing project.json in place
  // after a crash there would leave no copy of the version replaced.
  bool backup_due = false;

  const auto remembered = written_files().find(target);
  if (UniqueFd old_fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC)); old_fd.valid()) {
    if (const auto old_id = identity_of(old_fd.get())) {
      bool ours = remembered && remembered->id && *remembered->id == *old_id;
      std::optional<std::string> old_bytes;  // read only when the file is not known
      std::optional<std::string> old_sha;
      bool valid = ours;
      if (!ours) {
        if (auto old = read_fd_bytes(old_fd)) old_bytes = std::move(*old);
        // A snapshot scan also proves the text is UTF-8.
        valid = old_bytes && validate_snapshot_json(*old_bytes);
        // The same bytes as the app's last write or read (touched, or copied back by a
        // sync tool) are still the app's own file.
        if (valid) {
          const auto sha = [&]() -> const std::string& {
            if (!old_sha) old_sha = sha256_hex(*old_bytes);
            return *old_sha;
          };
          const auto size = static_cast<std::uint64_t>(old_bytes->size());
          ours = remembered && remembered->holds(size, sha);
        }
      }
      // Not the app's last write: another program's version, or a file nobody can
      // open as a snapshot. A valid file of unknown origin (no record) is only backed up.
      if (!ours && (!valid || remembered)) {
        auto kept = keep_outside_copy(old_fd.get(), target, old_bytes);
        if (!kept) return err(kept.error());
        outcome.outside_copy = std::move(*kept);
      }
      if (valid) {
        // The backup shares the old file's flushed bytes through a hard link; file
        // systems without links get a synced copy.
        const bool linked = (ours || os().fsync(old_fd.get()) == 0) && link_same_file(old_fd.get(), target, backup_temp);
        if (!linked) {
          if (!old_bytes) {
            auto old = read_fd_bytes(old_fd);
            if (!old) return err("无法写入工程临时文件：" + old.error());
            old_bytes = std::move(*old);
          }
          if (auto w = write_new_file_synced(backup_temp, *old_bytes); !w) return err(w.error());
        }
        backup_due = true;
        if (ours && !old_bytes) {
          prior = remembered->stamp;
        } else if (old_bytes) {
          if (!old_sha) old_sha = sha256_hex(*old_bytes);
          prior = ProjectStamp{old_bytes->size(), millis(old_id->mtime), *old_sha};
        }
      }
    }
  } else if (errno != ENOENT && exists_followed(target)) {
    // There but not readable: kept aside before it is replaced.
    std::optional<std::string> none;
    auto kept = keep_outside_copy(-1, target, none);
    if (!kept) return err(kept.error());
    outcome.outside_copy = std::move(*kept);
  }

  // Kept before the rename: a kill at any step leaves a file the record counts as the app's.
  written_files().remember(target, WrittenFile{std::nullopt, {static_cast<std::uint64_t>(content.size()), 0, new_sha}, prior});
  auto replaced = replace_file(temp, target);
  auto backed_up = backup_due ? replace_file(backup_temp, backup) : Result<void>();
  if (replaced) {
    // One directory flush covers every rename and link of this folder.
    sync_parent_dir(target);
    struct stat st;
    const auto id = identity_of(written->get());
    const std::int64_t mtime = ::fstat(written->get(), &st) == 0 ? millis(st.st_mtim) : 0;
    outcome.stamp = {static_cast<std::uint64_t>(content.size()), mtime, new_sha};
    written_files().remember(target, WrittenFile{id, outcome.stamp, std::nullopt});
    // The new content is in place, its backup is not: the caller learns of it and saves again.
    if (!backed_up) return err(backed_up.error());
    return outcome;
  }
  written_files().remember(target, prior ? std::optional<WrittenFile>(WrittenFile{std::nullopt, *prior, std::nullopt}) : std::nullopt);
  if (exists_followed(target)) return err(replaced.error());
  if (exists_followed(backup)) restore_copy(backup, target);
  if (!exists_followed(target)) {
    // Neither the old file nor its backup is there: the new content must not be lost.
    if (os().rename(temp, target) == 0) {
      sync_parent_dir(target);
    } else {
      keep_temp = true;
    }
  }
  return err(replaced.error());
}

Result<ProjectWriteOutcome> write_project_file(const fs::path& path, std::string_view content, bool make_folder) {
  if (path.filename() != "project.json") return err("只能安全写入 project.json");
  if (!validate_snapshot_json(content)) return err("工程快照缺少有效的节点或连线数据");
  const fs::path parent = path.parent_path();
  std::error_code ec;
  if (!make_folder) {
    // A project.json alone under the old name would be half a project (no backup, no media).
    if (!fs::is_directory(parent, ec)) return err("项目文件夹已不在原处：" + os_error_text(ENOENT));
  } else {
    fs::create_directories(parent, ec);
    if (ec) return err("无法创建工程目录：" + os_error_text(ec.value()));
  }
  platform::sweep_dead_temporaries(parent);
  auto temp = temp_sibling_path(path, "write");
  if (!temp) return err(temp.error());
  const fs::path backup = parent / "project.json.bak";
  auto backup_temp = temp_sibling_path(backup, "backup");
  if (!backup_temp) return err(backup_temp.error());

  auto lock_slot = target_locks().acquire(path.string());
  bool keep_temp = false;
  std::optional<Result<ProjectWriteOutcome>> outcome;
  {
    std::lock_guard lock(*lock_slot);
    outcome.emplace(atomic_replace_project_file(*temp, content, path, *backup_temp, backup, keep_temp));
  }
  if (!keep_temp) remove_file_quietly(*temp);
  remove_file_quietly(*backup_temp);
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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<TargetRead>();
    return err("无法读取工程文件：" + os_error_text(errno));
  }
  const auto id = identity_of(fd.get());
  if (!id) return err("无法读取工程文件：" + os_error_text(EISDIR));
  auto bytes = read_fd_bytes(fd);
  if (!bytes) return err("无法读取工程文件：" + bytes.error());
  TargetRead r{*id, {{{bytes->size(), millis(id->mtime), sha256_hex(*bytes)}, std::nullopt}, std::move(*bytes)}};
  auto& state = r.read.state;
  if (const auto known = written_files().find(path))
    state.own = known->holds(state.stamp.size, [&]() -> const std::string& { return state.stamp.sha256; });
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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  const auto now = identity_of(fd.get());
  if (!now || !(*now == last->id)) return {};
  written_files().remember(path, WrittenFile{now, last->stamp, std::nullopt});
  return {};
}

Result<std::optional<ProjectStamp>> stamp_project_file(const fs::path& path) {
  if (path.filename() != "project.json") return err("只能读取 project.json 的状态");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<ProjectStamp>();
    return err("无法读取工程文件：" + os_error_text(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return err("无法读取工程文件：" + os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return err("无法读取工程文件：" + os_error_text(EISDIR));
  auto bytes = read_fd_bytes(fd);
  if (!bytes) return err("无法读取工程文件：" + bytes.error());
  return std::optional<ProjectStamp>(ProjectStamp{bytes->size(), millis(st.st_mtim), sha256_hex(*bytes)});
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
        auto r = write_project_file(target, whole->content, !parts.folder_exists);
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
