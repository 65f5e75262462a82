#pragma once
// The application's build-time configuration (config/app.json, compiled in) and
// the context that start-up hands to the shell.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/assets/asset_table.h"
#include "lib/capability/capability.h"
#include "lib/core/result.h"

namespace mivo::config {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool devtools = false;
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string internal_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string csp;
  bool add_hashes_and_nonces = true;
  std::vector<std::string> asset_scope_allow;
  std::vector<std::string> asset_scope_deny;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
};

inline constexpr int kWindowIconSize = 16;
// 16 x 16 RGBA, rows from the top.
using WindowIcon = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;
const WindowIcon& default_window_icon();

struct Context {
  AppConfig config;
  PackageInfo package;
  const WindowIcon* default_window_icon = nullptr;
  std::shared_ptr<const capability::AccessRecord> acl;
  assets::EmbeddedAssetTable assets;
};

// Parses the compiled-in configuration; an error names the value that did not parse.
Result<AppConfig> load_app_config();
Result<SemVer> parse_semver(const std::string& text);

// Builds the context from compiled-in constants only. Development builds also
// admit the development origins in the capability.
Result<Context> generated_context(assets::EmbeddedAssetTable assets, bool dev_build = MIVO_DEV_BUILD);

}  // namespace mivo::config
