#include "lib/platform/scopes.h"

#include <mutex>

#include "lib/platform/args.h"
#include "lib/platform/paths.h"

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {


bool hidden(const std::string& name) { return !name.empty() && name.front() == '.'; }

// The usual glob rule: a wildcard never matches a leading "." unless the pattern names it.
bool part_matches(const std::string& pat, const std::string& name) {
  if (hidden(name) && !hidden(pat)) return false;
  return wildcard_match(pat, name);
}

bool parts_match(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& s, size_t si) {
  if (pi == pat.size()) return si == s.size();
  if (pat[pi] == "**") {
    for (size_t k = si; k <= s.size(); ++k) {
      if (parts_match(pat, pi + 1, s, k)) return true;
      if (k < s.size() && hidden(s[k])) return false;  // "**" spans no hidden entry
    }
    return false;
  }
  return si < s.size() && part_matches(pat[pi], s[si]) && parts_match(pat, pi + 1, s, si + 1);
}

std::vector<std::string> split(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c.string());
  return out;
}

}  // namespace

PathPattern::PathPattern(const fs::path& pattern) : parts_(split(pattern)) {}

bool PathPattern::matches(const fs::path& resolved) const { return parts_match(parts_, 0, split(resolved), 0); }

PathPattern expand_path_pattern(const std::string& text) {
  const std::string var = "$APPLOCALDATA";
  if (text.rfind(var, 0) == 0) {
    std::string rest = text.substr(var.size());
    fs::path base = resolve_path(app_local_data_dir());
    return PathPattern(rest.empty() ? base : fs::path(base.string() + rest));
  }
  const std::string home = "$HOME";
  if (text.rfind(home, 0) == 0) return PathPattern(fs::path(resolve_path(home_dir()).string() + text.substr(home.size())));
  return PathPattern(text);
}

std::string forbidden_path(const std::string& raw) { return "forbidden path: " + raw; }

FsAccess::FsAccess(FsScope& runtime, std::vector<PathPattern> allow, std::vector<PathPattern> deny,
                   std::vector<fs::path> kept)
    : runtime_(runtime), allow_(std::move(allow)), deny_(std::move(deny)), kept_(std::move(kept)) {}

Result<fs::path> FsAccess::check(const std::string& raw) const {
  auto r = resolve_checked(raw);
  if (!r) return err(forbidden_path(raw));
  for (const auto& d : deny_)
    if (d.matches(r.value())) return err(forbidden_path(raw));
  if (runtime_.contains_resolved(r.value())) return r;
  for (const auto& a : allow_)
    if (a.matches(r.value())) return r;
  return err(forbidden_path(raw));
}

Result<fs::path> FsAccess::check_move(const std::string& raw) const {
  auto r = check(raw);
  if (!r) return r;
  for (const auto& k : kept_)
    if (path_within(k, r.value())) return err(forbidden_path(raw));
  return r;
}

FsScope& asset_scope() {
  static FsScope scope;
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    // $APPLOCALDATA/** and $HOME/**: hidden entries below them are not served.
    scope.allow_directory_visible(app_local_data_dir());
    scope.allow_directory_visible(home_dir());
  });
  return scope;
}

FsScope& runtime_fs_scope() {
  static FsScope scope;
  static std::once_flag wired;
  std::call_once(wired, [] {
    // An authorized folder is never opened to the asset: scope as a whole; only the
    // project media below it ("<folder>/assets/**", "<folder>/*/assets/**"), which
    // the page displays from a chosen save folder.
    scope.set_observer([](const fs::path& p, FsScope::Kind kind) {
      if (kind == FsScope::Kind::DirRecursive) asset_scope().allow_project_assets(p);
    });
  });
  return scope;
}

std::vector<PathPattern> path_patterns(const std::vector<nlohmann::json>& entries) {
  std::vector<PathPattern> out;
  for (const auto& e : entries)
    if (auto p = opt_string(e, "path")) out.push_back(expand_path_pattern(*p));
  return out;
}

FsAccess page_fs_access(FsScope& runtime, const capability::Scope& global, const fs::path& app_data) {
  auto deny = path_patterns(global.deny);
  // The user's native choices are never the page's to read or write, whatever it
  // authorized; nor the temporary they are saved through (it would be renamed in).
  const fs::path choices = resolve_path(app_data) / kUserChoicesFile;
  deny.emplace_back(fs::path(choices.string() + "*"));
  // Nor can it move the data folder aside, write the file there and move it back.
  return FsAccess(runtime, path_patterns(global.allow), std::move(deny), {choices});
}

const FsAccess& fs_access() {
  static const FsAccess access = [] {
    // The compiled-in capability's global scope "fs": the same record the shell's
    // access-control authority holds.
    const auto record = capability::load_default(MIVO_DEV_BUILD);
    const auto global = record ? capability::global_scope(*record, "plugin:fs|") : capability::Scope{};
    return page_fs_access(runtime_fs_scope(), global, app_local_data_dir());
  }();
  return access;
}

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

void widen_for_drop(FsScope& fs_scope, FsScope& assets, const std::vector<fs::path>& paths, UserChoices* choices) {
  for (const auto& p : paths) {
    if (is_dir(p)) {
      fs_scope.allow_directory(p, true, FsScope::Mirror::No);
      assets.allow_directory(p, false, FsScope::Mirror::No);
      if (choices) choices->add_dropped_folder(p);
    } else {
      fs_scope.allow_file(p, FsScope::Mirror::No);
      assets.allow_file(p, FsScope::Mirror::No);
      if (choices) choices->add_file(p);
    }
  }
}

void widen_for_open_pick(FsScope& fs_scope, FsScope& assets, const std::vector<fs::path>& paths, bool recursive,
                         UserChoices* choices) {
  for (const auto& p : paths) {
    if (is_dir(p)) {
      fs_scope.allow_directory(p, recursive, FsScope::Mirror::No);
      assets.allow_directory(p, true, FsScope::Mirror::No);
      if (choices) choices->add_chosen_folder(p);
    } else {
      fs_scope.allow_file(p, FsScope::Mirror::No);
      assets.allow_file(p, FsScope::Mirror::No);
      if (choices) choices->add_file(p);
    }
  }
}

void widen_for_save_pick(FsScope& fs_scope, const fs::path& path, UserChoices* choices) {
  fs_scope.allow_file(path, FsScope::Mirror::No);
  if (choices) choices->add_file(path);
}

}  // namespace mivo::platform
