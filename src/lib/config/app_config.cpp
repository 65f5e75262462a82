/*
 * Turns the compiled-in JSON into the typed configuration and builds the start-up context from it.
 * generated_context loads the configuration, checks the development address and the version, loads
 * the access record, and only then fills in the Context. Most failures are returned as error text,
 * with JSON exceptions from load_app_config converted on the way.
 */
#include "lib/config/app_config.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "config_data.h"

namespace mivo::config {

using json = nlohmann::json;

namespace {

// Two short strokes above an outline with a stroke down its middle.
constexpr const char* kIconRows[kWindowIconSize] = {
    "................", ".....#....#.....", ".....#....#.....", ".....#....#.....",
    "................", "...##########...", "...#....#...#...", "...#....#...#...",
    "...#....#...#...", "...#....#...#...", "...#....#...#...", "...#....#...#...",
    "...##########...", "................", "................", "................",
};

// get throws on an element that is not a string; load_app_config relies on that and turns the
// exception into its error.
std::vector<std::string> strings(const json& j) {
  std::vector<std::string> out;
  for (auto& v : j) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace

const WindowIcon& default_window_icon() {
  static const WindowIcon icon = [] {
    WindowIcon px{};
    for (int y = 0; y < kWindowIconSize; ++y)
      for (int x = 0; x < kWindowIconSize; ++x)
        px[(y * kWindowIconSize + x) * 4 + 3] = kIconRows[y][x] == '#' ? 255 : 0;
    return px;
  }();
  return icon;
}

Result<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  int* parts[3] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // from_chars accepts a minus sign, hence the test for negative parts. "1.2" fails at the
    // missing second dot, and "1.2.3-beta" fails after the loop because text is left over.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p || *parts[i] < 0) return err("invalid version: " + text);
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return err("invalid version: " + text);
      ++p;
    }
  }
  if (p != end) return err("invalid version: " + text);
  return v;
}

Result<AppConfig> load_app_config() {
  // With exceptions off, bad JSON yields a discarded value instead of a throw.
  json j = json::parse(data::kAppJson, nullptr, false);
  if (j.is_discarded()) return err("the compiled-in configuration is not JSON");
  // at() throws for a missing key and the conversions throw for a wrong type, so each key read
  // here is required and the defaults in WindowConfig do not stand in for absent ones.
  try {
    AppConfig c;
    c.product_name = j.at("productName");
    c.version = j.at("version");
    c.identifier = j.at("identifier");
    for (auto& w : j.at("app").at("windows")) {
      WindowConfig wc;
      wc.label = w.at("label");
      wc.url = w.at("url");
      wc.title = w.at("title");
      wc.width = w.at("width");
      wc.height = w.at("height");
      wc.resizable = w.at("resizable");
      wc.maximizable = w.at("maximizable");
      wc.minimizable = w.at("minimizable");
      wc.closable = w.at("closable");
      wc.decorations = w.at("decorations");
      wc.visible = w.at("visible");
      wc.focus = w.at("focus");
      wc.drag_drop = w.at("dragDropEnabled");
      wc.zoom_hotkeys = w.at("zoomHotkeysEnabled");
      wc.incognito = w.at("incognito");
      wc.devtools = w.at("devtools");
      c.windows.push_back(std::move(wc));
    }
    auto& sec = j.at("app").at("security");
    c.csp = sec.at("csp");
    c.add_hashes_and_nonces = sec.at("addHashesAndNonces");
    c.asset_scope_allow = strings(sec.at("assetProtocol").at("scope").at("allow"));
    c.asset_scope_deny = strings(sec.at("assetProtocol").at("scope").at("deny"));
    c.dev_url = j.at("build").at("devUrl");
    c.frontend_dist = j.at("build").at("frontendDist");
    c.icons = strings(j.at("bundle").at("icon"));
    return c;
  } catch (const json::exception& e) {
    return err(std::string("the compiled-in configuration is incomplete: ") + e.what());
  }
}

Result<Context> generated_context(assets::EmbeddedAssetTable assets, bool dev_build) {
  auto cfg = load_app_config();
  if (!cfg) return err(cfg.error());
  if (!cfg->dev_url.starts_with("http://")) return err("invalid development address: " + cfg->dev_url);
  // Parsed again because AppConfig does not carry the package section; load_app_config has already
  // shown that the text is JSON.
  json pkg = json::parse(data::kAppJson, nullptr, false).at("package");
  auto version = parse_semver(cfg->version);
  if (!version) return err(version.error());
  auto acl = capability::load_default(dev_build);
  if (!acl) return err(acl.error());
  Context ctx;
  // Empties cfg, so whatever is needed from it, such as the version, must be read before this
  // line.
  ctx.config = std::move(*cfg);
  ctx.package.name = pkg.at("name");
  ctx.package.version = *version;
  ctx.package.authors = strings(pkg.at("authors"));
  ctx.package.description = pkg.at("description");
  ctx.package.internal_name = pkg.at("internalName");
  // Points at a function-local static, which outlives the context.
  ctx.default_window_icon = &default_window_icon();
  ctx.acl = std::make_shared<const capability::AccessRecord>(std::move(*acl));
  ctx.assets = assets;
  return ctx;
}

}  // namespace mivo::config
