#include "lib/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace mivo::platform {

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

fs::path app_local_data_dir() {
  const char* x = std::getenv("XDG_DATA_HOME");
  fs::path base = (x && *x && fs::path(x).is_absolute()) ? fs::path(x) : home_dir() / ".local" / "share";
  return base / kAppIdentifier;
}

fs::path ensure_app_local_data_dir() {
  fs::path dir = app_local_data_dir();
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  return dir;
}

fs::path download_dir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  fs::path cfg = (x && *x) ? fs::path(x) : home_dir() / ".config";
  std::ifstream in(cfg / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1) continue;
    std::string v = line.substr(key.size(), line.size() - key.size() - 1);
    if (v.rfind("$HOME", 0) == 0) return home_dir() / v.substr(v.size() > 5 && v[5] == '/' ? 6 : 5);
    if (!v.empty() && v[0] == '/') return v;
  }
  return home_dir() / "Downloads";
}

}  // namespace mivo::platform
