/*
 * Shows a path in the desktop's file manager over D-Bus, falling back to xdg-open when that call
 * fails. The free functions make the path absolute, stat it and choose between opening a folder
 * and selecting an item; an `Opener` then carries out the request. The overloads without an
 * `Opener` use one shared system instance. The D-Bus calls are synchronous, so the calling thread
 * waits for them.
 */
#include "lib/commands/opener.h"

#include <sys/stat.h>

#include <filesystem>

#include "lib/commands/glib_util.h"
#include "lib/commands/process.h"

namespace mivo::commands {
namespace fs = std::filesystem;

namespace {

// Limits the wait for the file manager's reply, after which the fallback is tried. Connecting to
// the bus is not covered by it.
constexpr int kDbusTimeoutMs = 5000;

class SystemOpener final : public Opener {
 public:
  Result<void> open_folder(const std::string& dir) override {
    if (auto r = checked(dir); !r) return r;
    if (call_file_manager("ShowFolders", dir)) return {};
    return xdg_open(dir);
  }

  Result<void> show_item(const std::string& item) override {
    if (auto r = checked(item); !r) return r;
    if (call_file_manager("ShowItems", item)) return {};
    // This fallback is given the containing folder, so nothing is selected: for "/a/b.png" it
    // opens "/a". Passing the item itself would open the file in its default program.
    return xdg_open(fs::path(item).parent_path().string());
  }

 private:
  // Absolute paths only, so no path is ever read as an option.
  static Result<void> checked(const std::string& path) {
    if (path.empty() || path.front() != '/') return err("path is not absolute");
    return {};
  }

  static bool call_file_manager(const char* method, const std::string& path) {
    GError* raw = nullptr;
    glib::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    glib::ErrorPtr error(raw);
    if (!bus) return false;
    glib::StringPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return false;
    const gchar* uris[] = {uri.get(), nullptr};
    // GLib requires the error slot to be null before a call; ownership of anything set earlier
    // already lies with `error`.
    raw = nullptr;
    std::unique_ptr<GVariant, glib::VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr, &raw));
    error.reset(raw);
    // Any reply counts as success, and its content is not read.
    return reply != nullptr;
  }

  static Result<void> xdg_open(const std::string& dir) {
    auto program = process::find_program("xdg-open");
    if (!program) return err("program not found");
    return process::spawn_detached(*program, {dir});
  }
};

// Relative paths are taken from the current folder; made absolute, a path can
// never be read as an option by the program that shows it.
std::string absolute_text(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // If no absolute form can be made the input comes back unchanged, so callers test the original
  // path for emptiness themselves.
  return ec ? path : abs.string();
}

}  // namespace

Opener& system_opener() {
  static SystemOpener opener;
  return opener;
}

Result<void> open_save_folder(Opener& opener, const std::string& path) {
  const std::string target = absolute_text(path);
  struct stat st {};
  // Nothing to show for a path that does not exist; the answer stays null.
  if (path.empty() || ::stat(target.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return opener.open_folder(target);
  // For a file only its folder is opened, without selecting the file.
  return opener.open_folder(fs::path(target).parent_path().string());
}

Result<void> reveal_file_in_folder(Opener& opener, const std::string& path) {
  const std::string target = absolute_text(path);
  struct stat st {};
  // Unlike `open_save_folder`, a missing path is an error here, so the user learns that the file
  // is gone.
  if (path.empty() || ::stat(target.c_str(), &st) != 0) return err("素材文件不存在，可能已被移动或删除");
  // A folder is opened itself rather than selected inside its parent.
  auto started = S_ISDIR(st.st_mode) ? opener.open_folder(target) : opener.show_item(target);
  if (!started) return err("无法在资源管理器中定位素材：" + started.error());
  return {};
}

Result<void> open_save_folder(const std::string& path) { return open_save_folder(system_opener(), path); }

Result<void> reveal_file_in_folder(const std::string& path) {
  return reveal_file_in_folder(system_opener(), path);
}

}  // namespace mivo::commands
