#include "lib/commands/external_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/commands/commands.h"
#include "lib/platform/args.h"
#include "lib/platform/scopes.h"

namespace mivo::commands {

namespace {

class FileFd {
 public:
  explicit FileFd(int fd) : fd_(fd) {}
  FileFd(const FileFd&) = delete;
  FileFd& operator=(const FileFd&) = delete;
  ~FileFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string too_large(std::uint64_t size) {
  return "文件过大，无法读取：" + std::to_string(size) + " 字节，超过 1 GiB 的上限";
}

}  // namespace

Result<std::vector<std::uint8_t>> read_external_file(const platform::UserChoices& choices, const std::string& path) {
  // Only files the user dropped or picked (or below such folders): the path comes from the page.
  auto resolved = platform::resolve_checked(path);
  if (!resolved || !choices.file_readable(*resolved)) return err(platform::forbidden_path(path));
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  FileFd fd(::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return err(platform::os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(platform::os_error(errno));
  if (S_ISDIR(st.st_mode)) return err(platform::os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return err("不是普通文件，无法读取：" + path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kExternalFileCap) return err(too_large(size));
  ::fcntl(fd.get(), F_SETFL, 0);

  std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
  size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(platform::os_error(errno));
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  if (filled == bytes.size()) {
    // The file may have grown since fstat: read on, up to the cap.
    std::uint8_t chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return err(platform::os_error(errno));
      if (n == 0) break;
      if (filled + static_cast<size_t>(n) > kExternalFileCap) return err(too_large(filled + n));
      bytes.insert(bytes.end(), chunk, chunk + n);
      filled += static_cast<size_t>(n);
    }
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace mivo::commands
