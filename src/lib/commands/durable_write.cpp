#include "lib/commands/durable_write.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/commands/os_seam.h"

namespace fs = std::filesystem;

namespace mivo::commands {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<unsigned __int128> unix_nanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return err("second time provided was later than self");
  return static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u + static_cast<unsigned>(ts.tv_nsec);
}

std::string to_decimal(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (end - p <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

namespace {

// The path without trailing separators and trailing "." pieces, as component
// iteration sees it.
std::string trimmed_tail(const std::string& s) {
  std::string t = s;
  for (;;) {
    if (t.size() > 1 && t.back() == '/') {
      t.pop_back();
    } else if (t.size() > 2 && t.ends_with("/.")) {
      t.resize(t.size() - 2);
    } else {
      break;
    }
  }
  return t;
}

}  // namespace

Result<fs::path> temp_sibling_path(const fs::path& target, std::string_view label) {
  const std::string t = trimmed_tail(target.string());
  if (t.empty() || t == "/" || t == ".") return err("工程文件缺少父目录");
  const auto slash = t.rfind('/');
  const std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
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
    if (n == 0) return err("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> write_new_file_synced(const fs::path& path, std::string_view content, const SyncedWriteTexts& texts) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return err(std::string(texts.create) + "：" + os_error_text(errno));
  if (auto w = write_all(fd.get(), content.data(), content.size()); !w)
    return err(std::string(texts.write) + "：" + w.error());
  if (int e = os().fsync(fd.get()); e != 0) return err(std::string(texts.sync) + "：" + os_error_text(e));
  return {};
}

Result<void> replace_file(const fs::path& temp, const fs::path& target) {
  const int e1 = os().rename(temp, target);
  if (e1 == 0) return {};
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return err("无法完成工程文件替换：" + os_error_text(e1));
  if (int e2 = os().unlink(target); e2 != 0) return err("无法替换旧工程文件：" + os_error_text(e2));
  if (int e3 = os().rename(temp, target); e3 != 0)
    return err("无法完成工程文件替换：" + os_error_text(e3) + "（初始替换错误：" + os_error_text(e1) + "）");
  return {};
}

void sync_parent_dir(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return;
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return;
  (void)os().fsync(fd.get());
}

Result<std::string> read_file_bytes(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(os_error_text(errno));
  std::string out;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void remove_file_quietly(const fs::path& path) { (void)os().unlink(path); }

}  // namespace mivo::commands
