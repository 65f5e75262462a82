#pragma once
// The file-system command set's run-time scope: empty at start, widened while the
// program runs (authorized folders, dialog picks, drops). Thread-safe.
#include <filesystem>
#include <mutex>
#include <vector>

namespace mivo::platform {

class FsScope {
 public:
  // Allows `dir` and, when recursive, everything below it, until the program ends.
  void allow_directory(const std::filesystem::path& dir, bool recursive);
  void allow_file(const std::filesystem::path& file);
  // Whether `p` (resolved as far as it exists) lies in an allowed entry.
  bool is_allowed(const std::filesystem::path& p) const;

 private:
  struct Entry {
    std::filesystem::path path;
    enum Kind { File, DirDirect, DirRecursive } kind;
  };
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

// Resolves symlinks and "." / ".." as far as the path exists; the rest is appended
// lexically normalised. Containment checks compare such paths by leading components.
std::filesystem::path resolve_path(const std::filesystem::path& p);
bool path_within(const std::filesystem::path& child, const std::filesystem::path& parent);

}  // namespace mivo::platform
