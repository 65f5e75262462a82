/*
 * Proves that a folder is writable by creating, reading back and removing a small file, then opens
 * the folder to the file-system scope. The callback form of `verify_writable_directory` checks the
 * user's choice first, probes in a blocking job, and authorizes in the completion step, so no
 * scope is granted for a folder that failed the probe. The other overload waits for that same
 * sequence and returns its result.
 */
#include "lib/commands/folder_probe.h"

#include <cerrno>
#include <filesystem>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands/commands.h"
#include "lib/commands/durable_write.h"
#include "lib/commands/os_seam.h"
#include "lib/platform/fs_scope.h"
#include "lib/platform/scopes.h"

namespace fs = std::filesystem;

namespace mivo::commands {

namespace {

constexpr std::string_view kRootText = "不能选择系统根目录，请选择一个普通文件夹";
constexpr std::string_view kProbeContent = "Mivo AI Studio storage check";

// Empty, relative and root paths name no ordinary folder.
bool is_ordinary_folder_path(const std::string& p) {
  if (p.empty() || p.front() != '/') return false;
  // The test is on the text alone: "/tmp/.." normalizes to "/" and is refused. Symbolic links are
  // not followed here, which is why `authorize_path` tests for the root again after resolving.
  return !fs::path(p).lexically_normal().relative_path().empty();
}

}  // namespace

Result<void> probe_writable_directory(const std::string& dir) {
  if (!is_ordinary_folder_path(dir)) return err(std::string(kRootText));
  // `c_str()` would end at an embedded NUL, so `stat` would examine a shorter path than the one
  // given.
  if (dir.find('\0') != std::string::npos) return err("无法访问所选目录：" + os_error_text(EINVAL));
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return err("无法访问所选目录：" + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return err("所选位置不是文件夹");
  auto ns = unix_nanos();
  if (!ns) return err(ns.error());
  // The process id and the nanosecond time keep probes from different processes or moments from
  // sharing a name.
  const fs::path probe =
      fs::path(dir) / (".mivoai-write-test-" + std::to_string(::getpid()) + "-" + to_decimal(*ns) + ".tmp");

  Result<void> outcome = write_new_file_synced(
      probe, kProbeContent, SyncedWriteTexts{"无法在所选目录创建文件", "无法写入所选目录", "无法完成目录写入"});
  if (outcome) {
    auto back = read_file_bytes(probe);
    if (!back) {
      outcome = err("无法读取写入测试文件：" + back.error());
    } else if (!is_valid_utf8(*back)) {
      outcome = err("无法读取写入测试文件：stream did not contain valid UTF-8");
    } else if (*back != kProbeContent) {
      outcome = err("目录写入后读取校验失败");
    }
  }
  // Reached after a failed write or read-back too, so removal is attempted whatever the outcome.
  // The removal itself does not change the result.
  remove_file_quietly(probe);
  return outcome;
}

Result<void> authorize_path(AppHandle& app, const std::string& path) {
  if (!is_ordinary_folder_path(path)) return err(std::string(kRootText));
  auto resolved = platform::resolve_checked(path);
  if (!resolved) return err(resolved.error());
  // Catches a link such as "/home/me/all" that points to "/": its text looks ordinary, but its
  // resolved path is the root.
  if (*resolved == resolved->root_path()) return err(std::string(kRootText));
  // The page names the folder; only one the user chose natively (or the app's own data) is opened.
  if (!app.choices.folder_accepted(*resolved)) return err(platform::forbidden_path(path));
  app.fs_scope.allow_directory(*resolved, true);
  return {};
}

void verify_writable_directory(AppHandle app, Blocking& blocking, std::string path, Done<void> done) {
  // Refused before the probe touches anything.
  if (is_ordinary_folder_path(path)) {
    // Only ordinary paths are checked here. An empty, relative or root path falls through to the
    // probe, which refuses it with the root-folder message before any file access.
    auto resolved = platform::resolve_checked(path);
    if (!resolved || !app.choices.folder_accepted(*resolved)) return done(err(platform::forbidden_path(path)));
  }
  blocking.submit(
      "目录验证任务异常",
      [path]() -> Result<json> {
        if (auto r = probe_writable_directory(path); !r) return err(r.error());
        return json(nullptr);
      },
      [app, path, done = std::move(done)](Result<json> probed) mutable {
        if (!probed) return done(err(probed.error()));
        // The path is resolved and checked afresh rather than reusing the earlier answer, so a
        // folder replaced by a link during the probe is judged by where it leads now.
        if (auto r = authorize_path(app, path); !r) return done(err("目录授权失败：" + r.error()));
        done({});
      });
}

Result<void> verify_writable_directory(AppHandle& app, Blocking& blocking, const std::string& path) {
  return wait_for<void>([&](Done<void> d) { verify_writable_directory(app, blocking, path, std::move(d)); });
}

}  // namespace mivo::commands
