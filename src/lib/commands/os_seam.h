#pragma once
// The few file-system calls that tests must be able to make fail. Production
// uses the real calls; a test installs its own Os with ScopedOs.
#include <filesystem>
#include <string>

#include "lib/core/os_error.h"

namespace mivo::commands {

class Os {
 public:
  virtual ~Os() = default;
  // Each answers 0 or the errno of the failure.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Fails with EEXIST when `to` exists, also when it is an empty folder.
  virtual int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual int unlink(const std::filesystem::path& path);
  virtual int fsync(int fd);
};

// The seam in force (the real calls unless a test replaced them).
Os& os();

class ScopedOs {
 public:
  explicit ScopedOs(Os& replacement);
  ~ScopedOs();
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  Os* previous_;
};

using mivo::os_error_text;

}  // namespace mivo::commands
