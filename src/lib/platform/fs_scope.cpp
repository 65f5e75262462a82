#include "lib/platform/fs_scope.h"

#include <system_error>

namespace fs = std::filesystem;

namespace mivo::platform {

fs::path resolve_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path r = fs::weakly_canonical(abs, ec);
  if (ec) r = abs.lexically_normal();
  // weakly_canonical keeps a trailing separator; drop it so comparisons are by components.
  if (r.has_relative_path() && r.filename().empty()) r = r.parent_path();
  return r;
}

bool path_within(const fs::path& child, const fs::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
    if (p->empty()) continue;  // trailing separator of the parent
    if (c == child.end() || *c != *p) return false;
  }
  return true;
}

void FsScope::allow_directory(const fs::path& dir, bool recursive) {
  std::lock_guard lock(mu_);
  entries_.push_back({resolve_path(dir), recursive ? Entry::DirRecursive : Entry::DirDirect});
}

void FsScope::allow_file(const fs::path& file) {
  std::lock_guard lock(mu_);
  entries_.push_back({resolve_path(file), Entry::File});
}

bool FsScope::is_allowed(const fs::path& p) const {
  const fs::path r = resolve_path(p);
  std::lock_guard lock(mu_);
  for (const auto& e : entries_) {
    switch (e.kind) {
      case Entry::File:
        if (r == e.path) return true;
        break;
      case Entry::DirDirect:
        if (r == e.path || r.parent_path() == e.path) return true;
        break;
      case Entry::DirRecursive:
        if (path_within(r, e.path)) return true;
        break;
    }
  }
  return false;
}

}  // namespace mivo::platform
