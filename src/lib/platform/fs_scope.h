#pragma once
// The file-system command set's run-time scope: empty at start, widened while the
// program runs (authorized folders, dialog picks, drops). Thread-safe.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace mivo::platform {

class FsScope {
 public:
  // DirVisible: the folder and everything below it that names no hidden entry
  // (the glob "dir/**"); ProjectAssets: "dir/assets/**" and "dir/*/assets/**".
  enum class Kind { File, DirDirect, DirRecursive, DirVisible, ProjectAssets };
  // Whether a widening is passed on to the observer (see set_observer).
  enum class Mirror { Yes, No };
  // Called after every mirrored widening, outside the scope's lock.
  using Observer = std::function<void(const std::filesystem::path&, Kind)>;

  // Allows `dir` and, when recursive, everything below it (else its direct entries),
  // until the program ends.
  void allow_directory(const std::filesystem::path& dir, bool recursive, Mirror mirror = Mirror::Yes);
  void allow_file(const std::filesystem::path& file, Mirror mirror = Mirror::Yes);
  void allow_directory_visible(const std::filesystem::path& dir);
  void allow_project_assets(const std::filesystem::path& dir);
  // Whether `p` (resolved as far as it exists) lies in an allowed entry. A path
  // that cannot be resolved safely (relative, NUL, dangling link) is never allowed.
  bool is_allowed(const std::filesystem::path& p) const;
  // Same, for a path already resolved with resolve_checked.
  bool contains_resolved(const std::filesystem::path& resolved) const;

  void set_observer(Observer observer);

 private:
  struct Entry {
    std::filesystem::path path;
    Kind kind;
  };
  void add(const std::filesystem::path& p, Kind kind, Mirror mirror);

  mutable std::mutex mu_;
  std::vector<Entry> entries_;
  Observer observer_;
};

// Resolves symlinks and "." / ".." as far as the path exists; the rest is appended
// lexically normalised. Containment checks compare such paths by leading components.
std::filesystem::path resolve_path(const std::filesystem::path& p);
// The checked form every scope test uses: refuses relative paths, paths holding
// NUL and dangling links (the error is a short reason); the deepest existing
// ancestor is made canonical as the system resolves it (a ".." after a link
// leaves the link's target), and only the part that does not exist yet is
// normalised lexically.
Result<std::filesystem::path> resolve_checked(const std::string& raw);
bool path_within(const std::filesystem::path& child, const std::filesystem::path& parent);
// Whether `p`, below `base`, passes an entry whose name starts with ".".
bool hidden_below(const std::filesystem::path& p, const std::filesystem::path& base);

}  // namespace mivo::platform
