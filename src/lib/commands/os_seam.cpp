#include "lib/commands/os_seam.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mivo::commands {

namespace {

Os g_real;
std::atomic<Os*> g_current{&g_real};

#ifndef RENAME_NOREPLACE
constexpr unsigned kRenameNoreplace = 1;
#else
constexpr unsigned kRenameNoreplace = RENAME_NOREPLACE;
#endif

}  // namespace

int Os::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Os::rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoreplace) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  // The file system refuses the flag: check, then rename (a small window in
  // which an entry appearing at `to` could still be replaced if it is an empty folder).
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Os::unlink(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int Os::fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

Os& os() { return *g_current.load(); }

ScopedOs::ScopedOs(Os& replacement) : previous_(g_current.exchange(&replacement)) {}
ScopedOs::~ScopedOs() { g_current.store(previous_); }

}  // namespace mivo::commands
