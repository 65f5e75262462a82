/*
 * Gives callers the steps for replacing a file's content through a temporary sibling. The caller
 * picks a name with temp_sibling_path, creates and fills that file, flushes it, then calls
 * replace_file and sync_parent_dir; flushing before the rename keeps the target name from pointing
 * at content that is not yet on disk. Unlink, rename and fsync go through os(), whose error
 * numbers are tested directly, while the other system calls report through errno. Reading back
 * whole files is here too.
 */
#include "lib/commands/durable_write.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands/os_seam.h"

namespace fs = std::filesystem;

namespace mivo::commands {

void UniqueFd::reset() {
  // Storing -1 afterwards makes a repeated reset, or the destructor following it, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<unsigned __int128> unix_nanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return err("second time provided was later than self");
  // Widening the seconds before multiplying keeps the product in 128 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u + static_cast<unsigned>(ts.tv_nsec);
}

std::string to_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    // Digits come out lowest first, so each goes to the front: 120 builds "0", "20", "120".
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // Needs a byte of 0x80 or more, hence the ASCII branch above. A nonzero length never reaches
    // past end, so p cannot overrun.
    const std::size_t n = utf8_sequence_at(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string_view strip_trailing_separators(std::string_view p) {
  for (;;) {
    // The size checks keep the root "/" whole. Pieces are peeled in turn: "/a/b/./" becomes
    // "/a/b/." and then "/a/b".
    if (p.size() > 1 && p.back() == '/') {
      p.remove_suffix(1);
    } else if (p.size() > 2 && p.ends_with("/.")) {
      p.remove_suffix(2);
    } else {
      return p;
    }
  }
}

Result<fs::path> temp_sibling_path(const fs::path& target, std::string_view label) {
  const std::string t(strip_trailing_separators(target.native()));
  if (t.empty() || t == "/" || t == ".") return err("工程文件缺少父目录");
  const auto slash = t.rfind('/');
  const std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
  // "/p.json" must keep "/" as its parent, since an empty one would make the result relative; a
  // bare "p.json" does have an empty parent.
  const fs::path parent = slash == std::string::npos ? fs::path() : fs::path(slash == 0 ? "/" : t.substr(0, slash));
  if (name.empty() || name == ".." || !is_valid_utf8(name)) return err("工程文件名称无效");
  auto ns = unix_nanos();
  if (!ns) return err(ns.error());
  std::string file = "." + name + "-" + std::string(label) + "-" + std::to_string(::getpid()) + "-" +
                     to_decimal(*ns) + ".tmp";
  return parent / file;
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    // Without this exit a write that makes no progress would loop forever.
    if (n == 0) return err("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// Starts the writeback of what was written to `fd`; its flush then waits for less.
void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace

Result<UniqueFd> create_file_written(const fs::path& path, std::string_view content, const SyncedWriteTexts& texts) {
  // O_EXCL turns a name already taken into an error instead of overwriting that file; the umask
  // narrows mode 0666.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return err(std::string(texts.create) + "：" + os_error_text(errno));
  if (auto w = write_all(fd.get(), content.data(), content.size()); !w)
    return err(std::string(texts.write) + "：" + w.error());
  // Only a head start: its result is ignored, and durability comes from sync_written.
  start_writeback(fd.get());
  return fd;
}

Result<void> sync_written(const UniqueFd& fd, const SyncedWriteTexts& texts) {
  if (int e = os().fsync(fd.get()); e != 0) return err(std::string(texts.sync) + "：" + os_error_text(e));
  return {};
}

Result<UniqueFd> create_file_synced(const fs::path& path, std::string_view content, const SyncedWriteTexts& texts) {
  auto fd = create_file_written(path, content, texts);
  if (!fd) return fd;
  if (auto s = sync_written(*fd, texts); !s) return err(s.error());
  return fd;
}

Result<void> write_new_file_synced(const fs::path& path, std::string_view content, const SyncedWriteTexts& texts) {
  auto fd = create_file_synced(path, content, texts);
  if (!fd) return err(fd.error());
  return {};
}

namespace {

// Copies the whole of `from` into `to` without moving `from`'s offset.
Result<void> copy_contents(int from, int to) {
  // A clone covers the whole file in one step; on any failure the copying below takes over.
  if (::ioctl(to, FICLONE, from) == 0) return {};
  off_t in = 0;
  for (;;) {
    // Passing &in makes the kernel advance that variable instead of the offset of `from`, while
    // `to` moves its own offset, so a later fallback appends in the right place.
    const ssize_t n = ::copy_file_range(from, &in, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Just these errors mean that the kernel cannot copy between this pair; others, such as a full
    // disk, end the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return err(os_error_text(errno));
    break;  // no copy in the kernel here: by way of a buffer, from where it stopped
  }
  std::string buffer(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error_text(errno));
    if (n == 0) return {};
    if (auto w = write_all(to, buffer.data(), static_cast<std::size_t>(n)); !w) return w;
    in += n;
  }
}

}  // namespace

Result<UniqueFd> copy_new_file(int from, const fs::path& path, const std::string* bytes, const SyncedWriteTexts& texts) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return err(std::string(texts.create) + "：" + os_error_text(errno));
  auto w = bytes ? write_all(fd.get(), bytes->data(), bytes->size()) : copy_contents(from, fd.get());
  if (!w) return err(std::string(texts.write) + "：" + w.error());
  start_writeback(fd.get());
  return fd;
}

Result<void> replace_file(const fs::path& temp, const fs::path& target) {
  const int e1 = os().rename(temp, target);
  if (e1 == 0) return {};
  struct stat st;
  // With no target in the way, removing it cannot help, so the first rename's error is reported.
  if (::stat(target.c_str(), &st) != 0) return err("无法完成工程文件替换：" + os_error_text(e1));
  if (int e2 = os().unlink(target); e2 != 0) return err("无法替换旧工程文件：" + os_error_text(e2));
  if (int e3 = os().rename(temp, target); e3 != 0)
    return err("无法完成工程文件替换：" + os_error_text(e3) + "（初始替换错误：" + os_error_text(e1) + "）");
  return {};
}

void sync_parent_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return;
  // A rename changes the folder, so the folder itself needs a flush for the new name to last.
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  (void)os().fsync(fd.get());
}

Result<std::string> read_file_bytes(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(os_error_text(errno));
  return read_fd_bytes(fd);
}

Result<std::string> read_fd_bytes(const UniqueFd& fd) {
  // Read straight into the string, sized from the file and grown if it grew.
  struct stat st;
  // A size of zero or a failed fstat starts with an empty string, and all the data then arrives
  // through probe.
  std::string out(::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0, '\0');
  std::size_t got = 0;
  char probe[4096];
  for (;;) {
    // Once the sized buffer is full, a small read tells the end from growth, so
    // a file of the expected size is never copied into a larger buffer.
    const bool full = got == out.size();
    const ssize_t n = full ? ::read(fd.get(), probe, sizeof probe) : ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    if (full) {
      out.append(probe, static_cast<std::size_t>(n));
      // Opens the spare capacity to direct reads. From here out.size() exceeds the data, and `got`
      // alone counts real bytes until the final resize.
      out.resize(out.capacity());
    }
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

void remove_file_quietly(const fs::path& path) { (void)os().unlink(path); }

}  // namespace mivo::commands
