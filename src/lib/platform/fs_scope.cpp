/*
 * Keeps the list of allowed files and folders and decides whether a path lies in one of them.
 * Entries are resolved when added and a queried path is resolved by resolve_checked, so both sides
 * are compared as link-free paths, component by component. contains_resolved skips that step and
 * therefore needs a path that has been through it. The mutex guards the entries and the observer.
 */
#include "lib/platform/fs_scope.h"

#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

// "<dir>/assets/..." or "<dir>/<one>/assets/...", nothing hidden below.
bool in_project_assets(const fs::path& p, const fs::path& dir) {
  if (!path_within(p, dir) || hidden_below(p, dir)) return false;
  std::vector<std::string> rel;
  for (const auto& part : p.lexically_relative(dir)) rel.push_back(part.string());
  // Below "/w", "/w/assets/a.png" and "/w/p/assets/a.png" match; "/w/assets" alone does not,
  // having a single component.
  if (rel.size() >= 2 && rel[0] == "assets") return true;
  return rel.size() >= 3 && rel[1] == "assets";
}

fs::path strip_trailing_separator(fs::path p) {
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

}  // namespace

Result<fs::path> resolve_checked(const std::string& raw) {
  // System calls stop at a NUL, so they would open a shorter path than the one checked.
  if (raw.find('\0') != std::string::npos) return err("path contains NUL");
  fs::path p(raw);
  if (!p.is_absolute()) return err("path is not absolute");
  p = strip_trailing_separator(p);

  // Deepest existing ancestor (a link counts as existing, dangling or not), as the
  // system walks it: a ".." after a link leads out of the link's target, so it is
  // resolved with the links, never lexically before them.
  fs::path prefix = p;
  fs::path rest;
  std::error_code ec;
  // With only "/a" existing, "/a/new/x.txt" moves "x.txt" and then "new" into `rest`, leaving "/a"
  // as the prefix.
  while (!fs::exists(fs::symlink_status(prefix, ec))) {
    if (prefix == prefix.root_path()) break;
    rest = rest.empty() ? prefix.filename() : prefix.filename() / rest;
    prefix = prefix.parent_path();
  }
  // The loop stops at a dangling link; following it here fails, since its real destination cannot
  // be compared.
  if (!fs::exists(fs::status(prefix, ec))) return err("link target cannot be read");
  fs::path canon = fs::canonical(prefix, ec);
  if (ec) return err(ec.message());
  return strip_trailing_separator(rest.empty() ? canon : (canon / rest).lexically_normal());
}

fs::path resolve_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  auto r = resolve_checked(abs.string());
  // Never fails: what cannot be resolved is only normalised as text.
  return r ? r.value() : strip_trailing_separator(abs.lexically_normal());
}

bool hidden_below(const fs::path& p, const fs::path& base) {
  for (const auto& part : p.lexically_relative(base)) {
    const std::string s = part.string();
    if (!s.empty() && s != "." && s.front() == '.') return true;
  }
  return false;
}

// Compares whole components, so "/a/bc" is not within "/a/b"; a path is within itself.
bool path_within(const fs::path& child, const fs::path& parent) {
  auto c = child.begin();
  for (const auto& part : parent) {
    if (part.empty()) continue;  // trailing separator of the parent
    if (c == child.end() || *c != part) return false;
    ++c;
  }
  return true;
}

void FsScope::add(const fs::path& p, Kind kind, Mirror mirror) {
  const fs::path r = resolve_path(p);
  // Copied under the lock and called after it is released, so an observer may call back into the
  // scope without a deadlock.
  Observer observer;
  {
    std::lock_guard lock(mu_);
    entries_.push_back({r, kind});
    if (mirror == Mirror::Yes) observer = observer_;
  }
  if (observer) observer(r, kind);
}

void FsScope::allow_directory(const fs::path& dir, bool recursive, Mirror mirror) {
  add(dir, recursive ? Kind::DirRecursive : Kind::DirDirect, mirror);
}

void FsScope::allow_file(const fs::path& file, Mirror mirror) { add(file, Kind::File, mirror); }

void FsScope::allow_directory_visible(const fs::path& dir) { add(dir, Kind::DirVisible, Mirror::No); }

void FsScope::allow_project_assets(const fs::path& dir) { add(dir, Kind::ProjectAssets, Mirror::No); }

void FsScope::set_observer(Observer observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

bool FsScope::is_allowed(const fs::path& p) const {
  auto r = resolve_checked(p.string());
  return r && contains_resolved(r.value());
}

bool FsScope::contains_resolved(const fs::path& r) const {
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    switch (e.kind) {
      case Kind::File:
        if (r == e.path) return true;
        break;
      case Kind::DirDirect:
        if (r == e.path || r.parent_path() == e.path) return true;
        break;
      case Kind::DirRecursive:
        if (path_within(r, e.path)) return true;
        break;
      case Kind::DirVisible:
        if (path_within(r, e.path) && !hidden_below(r, e.path)) return true;
        break;
      case Kind::ProjectAssets:
        if (in_project_assets(r, e.path)) return true;
        break;
    }
  }
  return false;
}

}  // namespace mivo::platform
