#pragma once
// Durable file writing: temporary sibling names, create-new synced writes,
// replace by rename, and directory flushes. Error texts speak of the project
// file for every caller.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/core/result.h"

namespace mivo::commands {

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Nanoseconds since 1970 of the wall clock, or the clock library's text when
// the clock is set earlier.
Result<unsigned __int128> unix_nanos();
std::string to_decimal(unsigned __int128 v);

// Length of the well-formed UTF-8 sequence that starts at `p` with a byte of
// 0x80 or more, or 0 when it is malformed (overlong, surrogate, cut short).
inline std::size_t utf8_sequence_at(const unsigned char* p, const unsigned char* end) {
  const unsigned c = *p;
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) <= n || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i <= n; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return n + 1;
}

bool is_valid_utf8(std::string_view s);

// The path without trailing separators and trailing "." pieces, as component
// iteration sees it ("/a/b/." and "/a/b/" name "/a/b").
std::string_view strip_trailing_separators(std::string_view path);

// ".{file name}-{label}-{pid}-{ns}.tmp" beside `target`.
Result<std::filesystem::path> temp_sibling_path(const std::filesystem::path& target, std::string_view label);

// Texts of the three failure points of a synced write.
struct SyncedWriteTexts {
  const char* create;
  const char* write;
  const char* sync;
};
inline constexpr SyncedWriteTexts kProjectFileWriteTexts{"无法创建工程临时文件", "无法写入工程临时文件",
                                                          "无法同步工程临时文件"};

// Writes all of `data` to `fd`, repeating interrupted writes; the error is the
// bare cause ("failed to write whole buffer" when nothing could be written).
Result<void> write_all(int fd, const char* data, std::size_t size);

// Creates `path` (which must not exist; a link there is never followed), writes
// all of `content`, flushes it to disk and closes it. A file that failed after
// its creation stays for the caller to remove.
Result<void> write_new_file_synced(const std::filesystem::path& path, std::string_view content,
                                   const SyncedWriteTexts& texts = kProjectFileWriteTexts);

// The same, keeping the file open (its identity can then be read after a rename).
Result<UniqueFd> create_file_synced(const std::filesystem::path& path, std::string_view content,
                                    const SyncedWriteTexts& texts = kProjectFileWriteTexts);

// `create_file_synced` in two steps, so that two files' flushes overlap: the file created and
// written, its writeback started; then `sync_written` flushes it.
Result<UniqueFd> create_file_written(const std::filesystem::path& path, std::string_view content,
                                     const SyncedWriteTexts& texts = kProjectFileWriteTexts);
Result<void> sync_written(const UniqueFd& fd, const SyncedWriteTexts& texts = kProjectFileWriteTexts);

// Creates `path` as a copy of the open file `from` (its whole content, read from offset 0;
// `bytes` when the caller holds them already), its writeback started; `sync_written` flushes
// it. The copy is a file of its own: a clone of the extents where the file system shares them
// copy on write, else the bytes copied in the kernel. A file that failed after its creation
// stays for the caller to remove.
Result<UniqueFd> copy_new_file(int from, const std::filesystem::path& path, const std::string* bytes = nullptr,
                               const SyncedWriteTexts& texts = kProjectFileWriteTexts);

// Puts `temp` in the place of `target` by rename; when that fails and the target
// exists, removes the target and renames once more.
Result<void> replace_file(const std::filesystem::path& temp, const std::filesystem::path& target);

// Best-effort flush of the folder holding `path`.
void sync_parent_dir(const std::filesystem::path& path);

// The whole file (links followed), or the system's error text.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The rest of an open file.
Result<std::string> read_fd_bytes(const UniqueFd& fd);

// Removes a file through the seam, ignoring every error.
void remove_file_quietly(const std::filesystem::path& path);

}  // namespace mivo::commands
