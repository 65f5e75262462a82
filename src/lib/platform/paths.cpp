/*
 * Works out the user's and the app's folders from environment variables, the password database and
 * the user-dirs.dirs file, with fixed fallbacks below the home folder. Nothing is cached, so each
 * call sees the current environment. Only the ensure function creates anything; the others just
 * build paths that may not exist.
 */
#include "lib/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace mivo::platform {

// An empty HOME counts as unset; the password entry comes next, and "/" is the last resort.
fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path app_local_data_dir() {
  const char* x = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, since it would move the data with the working directory.
  fs::path base = (x && *x && fs::path(x).is_absolute()) ? fs::path(x) : home_dir() / ".local" / "share";
  return base / kAppIdentifier;
}

fs::path ensure_app_local_data_dir() {
  fs::path dir = app_local_data_dir();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    // Parents get the default mode; only the last folder is made with 0700. A folder that already
    // exists keeps its mode, and a failure is not reported: the path is returned either way.
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  return dir;
}

std::optional<fs::path> xdg_user_dir(std::string_view key) {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  fs::path cfg = (x && *x) ? fs::path(x) : home_dir() / ".config";
  std::ifstream in(cfg / "user-dirs.dirs");
  const std::string prefix = std::string(key) + "=\"";
  std::string line;
  while (std::getline(in, line)) {
    // The size test keeps the opening quote from also counting as the closing one, as in a line
    // that ends right after KEY=".
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string v = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // "$HOME/Music" is cut at 6 to "Music", because appending "/Music" would replace the home
    // folder. A bare "$HOME" is cut at 5 and leaves nothing to append.
    if (v.rfind("$HOME", 0) == 0) return home_dir() / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5);
    // Other relative values are skipped and the scan goes on to later lines.
    if (!v.empty() && v[0] == '/') return fs::path(v);
  }
  return std::nullopt;
}

fs::path download_dir() { return xdg_user_dir("XDG_DOWNLOAD_DIR").value_or(home_dir() / "Downloads"); }

namespace {

fs::path xdg_base(const char* var, const char* fallback) {
  const char* x = std::getenv(var);
  return (x && *x && fs::path(x).is_absolute()) ? fs::path(x) : home_dir() / fallback;
}

fs::path user_dir(std::string_view key, const char* fallback) {
  return xdg_user_dir(key).value_or(home_dir() / fallback);
}

}  // namespace

Result<fs::path> resolve_directory(std::string_view name) {
  if (name == "AppLocalData") return app_local_data_dir();
  if (name == "AppData") return xdg_base("XDG_DATA_HOME", ".local/share") / kAppIdentifier;
  if (name == "AppConfig") return xdg_base("XDG_CONFIG_HOME", ".config") / kAppIdentifier;
  if (name == "AppCache") return xdg_base("XDG_CACHE_HOME", ".cache") / kAppIdentifier;
  if (name == "AppLog") return xdg_base("XDG_DATA_HOME", ".local/share") / kAppIdentifier / "logs";
  if (name == "Home") return home_dir();
  if (name == "Download") return download_dir();
  if (name == "Document") return user_dir("XDG_DOCUMENTS_DIR", "Documents");
  if (name == "Desktop") return user_dir("XDG_DESKTOP_DIR", "Desktop");
  if (name == "Picture") return user_dir("XDG_PICTURES_DIR", "Pictures");
  if (name == "Video") return user_dir("XDG_VIDEOS_DIR", "Videos");
  if (name == "Audio") return user_dir("XDG_MUSIC_DIR", "Music");
  if (name == "Temp") {
    const char* t = std::getenv("TMPDIR");
    return fs::path(t && *t ? t : "/tmp");
  }
  return err("unknown base directory: " + std::string(name));
}

}  // namespace mivo::platform
