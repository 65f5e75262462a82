/*
 * Checks, writes and unpacks project folders made of a manifest.json, a project.json snapshot and
 * files under assets/. Inspection is the shared gate: it demands that the manifest's asset list
 * equal the set of asset references in the snapshot; export runs it on the finished folder, and
 * import runs it before and after copying. Export and import both gather their files in a
 * temporary sibling and then place them with one no-replace rename, so a half-copied set does not
 * appear under the final name. The functions that take a Blocking submit this work as a task and
 * pass the outcome to a callback, and the overloads without a callback wait for it.
 */
#include "lib/commands/portable_folder.h"

#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands/durable_write.h"
#include "lib/platform/temp_sweep.h"
#include "lib/commands/folder_probe.h"
#include "lib/commands/json_strict.h"
#include "lib/commands/os_seam.h"
#include "lib/platform/fs_scope.h"

namespace fs = std::filesystem;

namespace mivo::commands {

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Every component has to exist, so a missing file already fails here. An embedded NUL is refused
// first, because system calls would stop at it and resolve a shorter path.
Result<fs::path> canonical_of(const fs::path& p) {
  if (has_nul(p.native())) return err(os_error_text(EINVAL));
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return err(os_error_text(ec.value()));
  return c;
}

// stat follows links, so a link to a folder counts as a folder. Any stat failure reads as false.
bool is_dir_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A dangling link reports false here, so callers that care about the name being taken must also
// test for a link.
bool exists_followed(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// Cleanup for paths that may never have been created: a missing tree is no error, and other
// failures are dropped so that the caller's own result stands.
void remove_tree_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Removes a folder tree that holds only folders, deepest first; anything else
// stays and makes its folder's removal fail. A link in the place of the
// folder is removed itself.
Result<void> remove_empty_tree(const fs::path& p) {
  struct stat st;
  // lstat looks at the entry itself; stat would report the folder behind a link, and the link
  // branch below would never run.
  if (::lstat(p.c_str(), &st) != 0) return err(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) {
    if (int e = os().unlink(p); e != 0) return err(os_error_text(e));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return err(os_error_text(ENOTDIR));
  std::error_code ec;
  // Subfolders are gathered first, so nothing is removed while the listing is being read and the
  // directory handle is closed before the recursion starts.
  std::vector<fs::path> subdirs;
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so the second test keeps linked folders out of the recursion.
    if (it->is_directory(ec) && !it->is_symlink(ec)) subdirs.push_back(it->path());
  }
  if (ec) return err(os_error_text(ec.value()));
  for (const auto& d : subdirs)
    if (auto r = remove_empty_tree(d); !r) return r;
  // rmdir removes only an empty folder. A file or link left inside makes it fail, which is how
  // existing content survives.
  if (::rmdir(p.c_str()) != 0) return err(os_error_text(errno));
  return {};
}

}  // namespace

// The asset named by the manifest is itself a link: never followed, refused like a missing one.
static bool is_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Runs from cheap to costly: name and root, manifest, snapshot, each asset, then the comparison of
// both asset sets. Without verify an asset is judged by its size alone; with it the file is read
// and its digest compared too. The first failure ends the inspection.
Result<PortableInspection> inspect_portable_folder(const std::string& path, bool verify) {
  if (!has_portable_extension(path)) return err("请选择以 .mivoproject 结尾的便携工程文件夹");
  auto root = canonical_of(path);
  if (!root) return err("无法打开便携工程：" + root.error());
  if (!is_dir_followed(*root)) return err("所选便携工程不是文件夹");

  auto manifest_text = read_text_capped(*root / "manifest.json", "manifest.json");
  if (!manifest_text) return err(manifest_text.error());
  auto manifest = read_manifest(*manifest_text);
  if (!manifest) return err("manifest.json 已损坏");
  if (manifest->kind != kPortableKind || manifest->version != 1) return err("不是受支持的 MivoAI 便携工程");
  if (trim_unicode_space(manifest->project.name).empty()) return err("便携工程缺少工程名称");

  auto snapshot_text = read_text_capped(*root / "project.json", "project.json");
  if (!snapshot_text) return err(snapshot_text.error());
  // The structure check and the parse both end in an empty snapshot on failure, so one message
  // covers either case.
  auto snapshot = validate_snapshot_json(*snapshot_text) ? parse_json_strict(*snapshot_text) : std::nullopt;
  if (!snapshot) return err("project.json 缺少有效的节点或连线数据");
  RefSet referenced, unsaved;
  collect_asset_refs(*snapshot, referenced, unsaved);
  // Media that lives outside the folder would be lost on another machine, so a single such string
  // refuses the whole folder. The message names the first one in the set.
  if (!unsaved.empty()) return err("便携工程仍包含未落盘素材：" + *unsaved.begin());

  RefSet manifest_paths;
  std::uint64_t total = 0;
  for (const auto& entry : manifest->assets) {
    auto rel = validate_asset_path(entry.path);
    if (!rel) return err(rel.error());
    // Duplicates are judged on the normalised path: assets\a.png and assets/a.png become the same
    // entry, and the second is refused.
    if (!manifest_paths.insert(*rel).second) return err("manifest.json 包含重复素材：" + entry.path);
    // This has to come before canonical_of, which would resolve the link; one that points to
    // another file inside the root would then pass the containment test.
    if (is_link(*root / *rel)) return err("便携工程缺少素材“" + entry.path + "”：" + os_error_text(ENOENT));
    auto file = canonical_of(*root / *rel);
    if (!file) return err("便携工程缺少素材“" + entry.path + "”：" + file.error());
    // The link test above sees only the last component. A linked folder higher in the path can
    // still lead outside, and the resolved path reveals that.
    if (!platform::path_within(*file, *root) || !is_file_followed(*file))
      return err("便携工程素材路径无效：" + entry.path);
    struct stat st;
    if (::stat(file->c_str(), &st) != 0) return err("无法检查素材“" + entry.path + "”：" + os_error_text(errno));
    const auto length = static_cast<std::uint64_t>(st.st_size);
    if (length != entry.size_bytes) return err("便携工程素材大小不匹配：" + entry.path);
    if (verify) {
      auto hashed = hash_file_sha256(*file);
      if (!hashed) return err(hashed.error());
      // The hashed byte count is compared again because the file may have changed between the stat
      // and the read.
      if (hashed->first != length || !equal_ignore_ascii_case(hashed->second, entry.sha256))
        return err("便携工程素材校验失败：" + entry.path);
    }
    // Tested before adding, since an unsigned sum would wrap silently: with total at the maximum
    // minus 10, a length of 11 is refused and 10 still fits.
    if (total > std::numeric_limits<std::uint64_t>::max() - length) return err("便携工程素材总量溢出");
    total += length;
  }
  // Both sets hold slash-normalised paths, so they can be compared directly. For a manifest with a
  // and b and a snapshot using b and c, missing is 1 (c) and extra is 1 (a).
  if (manifest_paths != referenced) {
    std::size_t missing = 0, extra = 0;
    for (const auto& r : referenced) missing += manifest_paths.count(r) ? 0 : 1;
    for (const auto& m : manifest_paths) extra += referenced.count(m) ? 0 : 1;
    return err("便携工程素材清单不完整（缺少 " + std::to_string(missing) + "，多余 " + std::to_string(extra) + "）");
  }

  PortableInspection out;
  // The summary reads from the manifest, so it has to be filled before the manifest is moved out
  // below.
  out.summary = {manifest->project.name, write_pretty(*snapshot), manifest->assets.size(), total};
  out.root = std::move(*root);
  out.manifest = std::move(*manifest);
  return out;
}

// Returns the byte count and hex digest of what was read from the source, so callers can compare
// or record them without a second pass. Missing parent folders of the destination are created. On
// an error a partial file may remain; the callers here copy into a temporary tree that is removed
// as a whole.
Result<std::pair<std::uint64_t, std::string>> copy_asset_hashed(const fs::path& from, const fs::path& to) {
  const fs::path parent = to.parent_path();
  if (parent.empty()) return err("便携工程素材缺少目标目录");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err("无法创建素材目录：" + os_error_text(ec.value()));
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.valid()) return err("无法读取源素材：" + os_error_text(errno));
  // O_EXCL turns an existing destination into an error, so a copy cannot overwrite anything.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return err("无法创建便携工程素材：" + os_error_text(errno));
  (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 sha;
  std::vector<char> buf(kCopyBufferBytes);
  std::uint64_t total = 0, started = 0;
  constexpr std::uint64_t kWriteBehindBytes = 8u << 20;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) return err("读取源素材失败：" + os_error_text(errno));
    if (n == 0) break;
    if (auto w = write_all(out.get(), buf.data(), static_cast<std::size_t>(n)); !w)
      return err("写入便携工程素材失败：" + w.error());
    sha.update(buf.data(), static_cast<std::size_t>(n));
    // The digest and the file already include this block; the test only keeps the returned count
    // from wrapping.
    if (total > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(n))
      return err("便携工程素材大小溢出");
    total += static_cast<std::uint64_t>(n);
    // Start write-back while copying so the final flush has little left to wait for.
    if (total - started >= kWriteBehindBytes) {
      (void)::sync_file_range(out.get(), static_cast<off_t>(started), static_cast<off_t>(total - started),
                              SYNC_FILE_RANGE_WRITE);
      // Marks the end of the range already handed to write-back. If the total has reached 8388608
      // bytes (8 MiB), the first range starts at 0 and the next one at 8388608.
      started = total;
    }
  }
  // sync_file_range only starts writing data and promises no durability, so the copy counts as
  // done only after this fsync succeeds.
  if (int e = os().fsync(out.get()); e != 0) return err("同步便携工程素材失败：" + os_error_text(e));
  return std::pair{total, sha.hex()};
}

namespace {

// Inputs for one build. The reference members borrow from the caller, so the context must not
// outlive the call that made it.
struct BuildContext {
  fs::path temp;
  const RefSet& referenced;
  fs::path source;
  const json& snapshot;
  const std::string& created_at;
  const std::string& project_name;
  const std::string& target;
};

// Fills the temporary folder and moves it to the target as the last fallible step. Assets come
// first because the manifest records the size and digest measured while copying. On an error the
// temporary folder is left for the caller to remove.
Result<void> build_portable_folder(const BuildContext& c) {
  std::error_code ec;
  fs::create_directories(c.temp / "assets", ec);
  if (ec) return err("无法创建便携工程临时目录：" + os_error_text(ec.value()));
  // Kind and version must stay equal to what inspect_portable_folder accepts, or an export would
  // fail its own final inspection.
  PortableProjectManifest manifest{std::string(kPortableKind), 1, c.created_at,
                                   {std::string(trim_unicode_space(c.project_name))}, {}};
  std::set<fs::path> copied_dirs;
  for (const auto& ref : c.referenced) {
    auto rel = validate_asset_path(ref);
    if (!rel) return err(rel.error());
    auto file = canonical_of(c.source / *rel);
    if (!file) return err("无法读取工程素材“" + ref + "”：" + file.error());
    // c.source has to be canonical already, since it is compared with a resolved path.
    if (!platform::path_within(*file, c.source) || !is_file_followed(*file)) return err("工程素材路径无效：" + ref);
    const fs::path dest = c.temp / *rel;
    auto copied = copy_asset_hashed(*file, dest);
    if (!copied) return err(copied.error());
    // A set, so a folder holding many assets is synced once, after all the copies.
    copied_dirs.insert(dest.parent_path());
    manifest.assets.push_back({ref, copied->first, copied->second, mime_type_for(ref)});
  }
  // The added "." makes d itself the parent path of the argument, so the entries inside d are what
  // gets synced.
  for (const auto& d : copied_dirs) sync_parent_dir(d / ".");
  if (auto w = write_new_file_synced(c.temp / "project.json", write_pretty(c.snapshot)); !w) return w;
  const fs::path manifest_path = c.temp / "manifest.json";
  if (auto w = write_new_file_synced(manifest_path, write_pretty(to_ordered_json(manifest))); !w) return w;
  sync_parent_dir(c.temp / "assets");
  sync_parent_dir(manifest_path);
  // Export tested for an existing target much earlier. The no-replace rename closes that gap: a
  // folder created in the meantime makes this fail instead of being overwritten.
  if (int e = os().rename_noreplace(c.temp, c.target); e != 0) return err("无法完成便携工程保存：" + os_error_text(e));
  // The rename changes the folder that holds the target, so that folder is synced separately from
  // the contents.
  sync_parent_dir(c.target);
  return {};
}

}  // namespace

// All arguments, the snapshot and the source folder are checked before the first directory is
// created, so bad input leaves nothing on disk. After the build the result is inspected in full,
// and the returned summary comes from the files written, not from the arguments.
Result<PortableProjectSummary> export_portable_folder(const std::string& source_project_dir,
                                                      const std::string& target_path,
                                                      const std::string& project_name,
                                                      const std::string& created_at,
                                                      const std::string& snapshot_json) {
  if (!has_portable_extension(target_path) || has_nul(target_path))
    return err("便携工程文件夹名称必须以 .mivoproject 结尾");
  if (exists_followed(target_path)) return err("同名便携工程已存在，请使用新名称保存");
  if (trim_unicode_space(project_name).empty()) return err("工程名称不能为空");
  auto snapshot = parse_json_strict(snapshot_json);
  if (!snapshot) return err("工程快照不是有效 JSON");
  if (!validate_snapshot_json(snapshot_json)) return err("工程快照缺少有效的节点或连线数据");
  RefSet referenced, unsaved;
  collect_asset_refs(*snapshot, referenced, unsaved);
  if (!unsaved.empty())
    return err("素材“" + *unsaved.begin() + "”尚未保存到当前工程，请先导入本地后再制作便携工程");
  auto source = canonical_of(source_project_dir);
  if (!source) return err("无法读取当前工程目录：" + source.error());
  if (!is_dir_followed(*source)) return err("当前工程目录不存在");

  // With a trailing slash, out/x.mivoproject/ would have out/x.mivoproject as its parent, and the
  // step below would create the target itself. Stripping gives the parent out.
  const fs::path target(strip_trailing_separators(target_path));
  const fs::path parent = target.parent_path();
  if (target.filename().empty() && parent.empty()) return err("便携工程缺少目标目录");
  std::error_code ec;
  // A bare folder name has an empty parent, so there is nothing to create and ec stays clear.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) return err("无法创建目标目录：" + os_error_text(ec.value()));
  if (auto probed = probe_writable_directory(parent.string()); !probed) return err(probed.error());
  platform::sweep_dead_temporaries(parent);
  // The final move is a rename, which cannot cross file systems, so the temporary folder is placed
  // beside the target.
  auto temp = temp_sibling_path(target, "portable");
  if (!temp) return err(temp.error());

  // target.string() is a temporary bound to a reference member. Brace initialisation of an
  // aggregate extends its life to that of context; a constructor would leave the reference
  // dangling.
  BuildContext context{*temp, referenced, *source, *snapshot, created_at, project_name, target.string()};
  if (auto built = build_portable_folder(context); !built) {
    remove_tree_quietly(*temp);
    return err(built.error());
  }
  auto inspected = inspect_portable_folder(target_path, true);
  if (!inspected) return err(inspected.error());
  return std::move(inspected->summary);
}

// Stops at the first entry that is not a folder. A dangling link passed as dir counts as absent,
// while a link to a folder is looked through.
Result<bool> dir_free_of_files(const fs::path& dir) {
  if (!exists_followed(dir)) return true;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err("无法检查目标工程目录：" + os_error_text(ec.value()));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a link inside the tree counts as content, even one
    // to an empty folder.
    const auto status = it->symlink_status(ec);
    if (ec) return err("无法检查目标工程目录：" + os_error_text(ec.value()));
    if (!fs::is_directory(status)) return false;
    auto inner = dir_free_of_files(it->path());
    // An error and a "not free" answer both travel up unchanged.
    if (!inner || !*inner) return inner;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only this test tells the two apart.
  if (ec) return err("无法检查目标工程目录：" + os_error_text(ec.value()));
  return true;
}

namespace {

// Copies every asset into staging, checks it against the manifest, and only then touches the
// target. The link and containment tests repeat those of the inspection because the source may
// have changed since. The caller removes staging whatever the outcome.
Result<void> stage_and_place_assets(const PortableInspection& first, const fs::path& staging,
                                    const fs::path& target) {
  std::error_code ec;
  fs::create_directories(staging / "assets", ec);
  if (ec) return err("无法创建导入临时目录：" + os_error_text(ec.value()));
  for (const auto& record : first.manifest.assets) {
    auto rel = validate_asset_path(record.path);
    if (!rel) return err(rel.error());
    if (is_link(first.root / *rel)) return err("便携工程缺少素材“" + record.path + "”：" + os_error_text(ENOENT));
    auto file = canonical_of(first.root / *rel);
    if (!file) return err("便携工程缺少素材“" + record.path + "”：" + file.error());
    if (!platform::path_within(*file, first.root) || !is_file_followed(*file))
      return err("便携工程素材路径无效：" + record.path);
    auto copied = copy_asset_hashed(*file, staging / *rel);
    if (!copied) return err(copied.error());
    // The digest was taken while copying, so it vouches for the bytes that were read for this
    // import.
    if (copied->first != record.size_bytes || !equal_ignore_ascii_case(copied->second, record.sha256))
      return err("便携工程素材校验失败：" + record.path);
  }
  const fs::path assets = target / "assets";
  auto free = dir_free_of_files(assets);
  if (!free) return err(free.error());
  if (!*free) return err("新工程目录已包含素材，已取消导入以避免覆盖");
  // The no-replace rename needs the name to be free, so an empty tree has to go. exists_followed
  // misses a dangling link, which the second test finds.
  if (exists_followed(assets) || fs::is_symlink(fs::symlink_status(assets, ec))) {
    if (auto removed = remove_empty_tree(assets); !removed)
      return err("无法准备新工程素材目录：" + removed.error());
  }
  // Only the inner assets folder moves, so all files appear in the target together.
  if (int e = os().rename_noreplace(staging / "assets", assets); e != 0)
    return err("无法完成便携工程素材导入：" + os_error_text(e));
  sync_parent_dir(assets);
  return {};
}

}  // namespace

// The first inspection compares sizes only, as stage_and_place_assets hashes each file while
// copying it.
Result<PortableProjectSummary> import_portable_folder(const std::string& source_path,
                                                      const std::string& target_project_dir) {
  // The copies follow the manifest of this first inspection; the folder is not parsed again.
  auto first = inspect_portable_folder(source_path, false);
  if (!first) return err(first.error());
  auto target = canonical_of(target_project_dir);
  if (!target) return err("无法访问新工程目录：" + target.error());
  if (!is_dir_followed(*target)) return err("新工程目录不存在");
  platform::sweep_dead_temporaries(target->parent_path());
  auto staging = temp_sibling_path(*target, "portable-import");
  if (!staging) return err(staging.error());

  auto placed = stage_and_place_assets(*first, *staging, *target);
  // Needed after success as well, because the staging folder itself stays behind once its assets
  // folder has moved out.
  remove_tree_quietly(*staging);
  if (!placed) return err(placed.error());
  // Reads the source again with hashing, so success also means that the folder still passed the
  // full check after the copies were made.
  auto verified = inspect_portable_folder(source_path, true);
  if (!verified) return err(verified.error());
  return std::move(first->summary);
}

namespace {

// The task's result type is Result<json>, so the summary travels beside it in a shared slot, and a
// null JSON value merely signals success. Both lambdas hold the slot, which keeps it alive until
// the later one is gone.
void run_portable(Blocking& blocking, std::string_view failure_text,
                  std::function<Result<PortableProjectSummary>()> body, Done<PortableProjectSummary> done) {
  auto summary = std::make_shared<std::optional<PortableProjectSummary>>();
  blocking.submit(
      failure_text,
      [summary, body = std::move(body)]() -> Result<json> {
        auto r = body();
        if (!r) return err(r.error());
        *summary = std::move(*r);
        return json(nullptr);
      },
      [summary, done = std::move(done)](Result<json> r) {
        if (!r) return done(err(r.error()));
        // The slot is dereferenced only on success, and the task returns success only after
        // filling it.
        done(std::move(**summary));
      });
}

}  // namespace

void export_portable_project_folder(Blocking& blocking, std::string source_project_dir, std::string target_path,
                                    std::string project_name, std::string created_at, std::string snapshot_json,
                                    Done<PortableProjectSummary> done) {
  // The strings are captured by value because the task may run after this function has returned.
  run_portable(
      blocking, "便携工程保存任务异常",
      [=] { return export_portable_folder(source_project_dir, target_path, project_name, created_at, snapshot_json); },
      std::move(done));
}

// Passes false for verify, so assets are checked by size and not read in full.
void inspect_portable_project_folder(Blocking& blocking, std::string source_path, Done<PortableProjectSummary> done) {
  run_portable(
      blocking, "便携工程检查任务异常",
      [source_path]() -> Result<PortableProjectSummary> {
        auto r = inspect_portable_folder(source_path, false);
        if (!r) return err(r.error());
        return std::move(r->summary);
      },
      std::move(done));
}

void import_portable_project_folder(Blocking& blocking, std::string source_path, std::string target_project_dir,
                                    Done<PortableProjectSummary> done) {
  run_portable(
      blocking, "便携工程导入任务异常",
      [source_path, target_project_dir] { return import_portable_folder(source_path, target_project_dir); },
      std::move(done));
}

Result<PortableProjectSummary> export_portable_project_folder(Blocking& blocking, const std::string& source_project_dir,
                                                              const std::string& target_path,
                                                              const std::string& project_name,
                                                              const std::string& created_at,
                                                              const std::string& snapshot_json) {
  // Capturing by reference is enough here: the callback overload takes its strings by value and so
  // makes its own copies.
  return wait_for<PortableProjectSummary>([&](Done<PortableProjectSummary> d) {
    export_portable_project_folder(blocking, source_project_dir, target_path, project_name, created_at, snapshot_json,
                                   std::move(d));
  });
}

Result<PortableProjectSummary> inspect_portable_project_folder(Blocking& blocking, const std::string& source_path) {
  return wait_for<PortableProjectSummary>(
      [&](Done<PortableProjectSummary> d) { inspect_portable_project_folder(blocking, source_path, std::move(d)); });
}

Result<PortableProjectSummary> import_portable_project_folder(Blocking& blocking, const std::string& source_path,
                                                              const std::string& target_project_dir) {
  // Blocks the calling thread until the callback delivers the result.
  return wait_for<PortableProjectSummary>([&](Done<PortableProjectSummary> d) {
    import_portable_project_folder(blocking, source_path, target_project_dir, std::move(d));
  });
}

}  // namespace mivo::commands
