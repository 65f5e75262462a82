#pragma once
// Shared helpers of the file-command tests: a private temporary folder, small
// file helpers, an inline Blocking and a scriptable OS seam.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/commands/commands.h"
#include "lib/commands/os_seam.h"

namespace mivo::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = base /
            ("mivo-files-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
    path_ = fs::canonical(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in a folder (not recursive), sorted.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the job on the calling thread; a throwing job fails like a panicked task.
class InlineBlocking : public commands::Blocking {
 public:
  void submit(std::string_view failure_text, std::function<Result<nlohmann::json>()> job,
              commands::Done<nlohmann::json> then) override {
    try {
      then(job());
    } catch (const std::exception& e) {
      then(err(std::string(failure_text) + "：task 1 panicked with message \"" + e.what() + "\""));
    }
  }
};

// Each hook answers an errno to fail with, 0 to succeed without acting, or -1
// to run the real call.
class ScriptedOs : public commands::Os {
 public:
  std::function<int(const fs::path&, const fs::path&)> on_rename;
  std::function<int(const fs::path&)> on_unlink;
  std::function<int(int)> on_fsync;

  int rename(const fs::path& from, const fs::path& to) override {
    if (on_rename)
      if (int r = on_rename(from, to); r >= 0) return r;
    return Os::rename(from, to);
  }
  int rename_noreplace(const fs::path& from, const fs::path& to) override {
    if (on_rename)
      if (int r = on_rename(from, to); r >= 0) return r;
    return Os::rename_noreplace(from, to);
  }
  int unlink(const fs::path& p) override {
    if (on_unlink)
      if (int r = on_unlink(p); r >= 0) return r;
    return Os::unlink(p);
  }
  int fsync(int fd) override {
    if (on_fsync)
      if (int r = on_fsync(fd); r >= 0) return r;
    return Os::fsync(fd);
  }
};

}  // namespace mivo::testing
