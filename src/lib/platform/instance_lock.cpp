#include "lib/platform/instance_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "lib/core/os_error.h"

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

constexpr char kLockName[] = ".instance.lock";
constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "ok\n";
constexpr std::string_view kQuitting = "bye\n";

// An abstract socket address named after the folder's real path: nothing to clean up
// when a holder dies, apps of other data folders never meet, and every spelling of one
// folder (a link to it) meets the same holder.
sockaddr_un address_of(const fs::path& data_dir, socklen_t& len) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  std::error_code ec;
  const fs::path real = fs::canonical(data_dir, ec);
  const std::string key = ec ? data_dir.native() : real.native();
  EVP_Digest(key.data(), key.size(), digest, &n, EVP_sha256(), nullptr);
  std::string name = "com.mivo.studio/instance/";
  static const char hex[] = "0123456789abcdef";
  for (unsigned i = 0; i < 16 && i < n; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: abstract
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
}

bool wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}

// Asks the holder to show its window: its answer, or an empty text; `pid` gets the holder's id.
std::string ask_to_show(const sockaddr_un& addr, socklen_t len, int reply_ms, int& pid) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0 &&
      ::send(fd, kShow.data(), kShow.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kShow.size())) {
    ucred peer{};
    socklen_t peer_len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) == 0) pid = peer.pid;
    char buf[16];
    while (answer.find('\n') == std::string::npos && wait_readable(fd, reply_ms)) {
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) break;
      answer.append(buf, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

InstanceLock::InstanceLock(InstanceLock&& o) noexcept : lock_fd_(o.lock_fd_), listen_fd_(o.listen_fd_) {
  o.lock_fd_ = o.listen_fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    release();
    lock_fd_ = o.lock_fd_;
    listen_fd_ = o.listen_fd_;
    o.lock_fd_ = o.listen_fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() { release(); }

Result<std::optional<InstanceLock>> InstanceLock::claim(const fs::path& data_dir, std::chrono::milliseconds wait,
                                                        int* holder_pid) {
  const fs::path lock_path = data_dir / kLockName;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    // A data folder that cannot hold the lock does not keep the app from starting.
    std::fprintf(stderr, "mivo: running without the instance lock %s: %s\n", lock_path.c_str(), os_error_text(errno).c_str());
    return std::optional<InstanceLock>(InstanceLock(-1, -1));
  }
  socklen_t len = 0;
  const sockaddr_un addr = address_of(data_dir, len);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      // The holder that has just freed the lock may hold the name a moment longer.
      bool bound = false;
      for (int i = 0; listen_fd >= 0 && !bound && i < 40; ++i) {
        bound = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
        if (!bound && errno != EADDRINUSE) break;
        if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (listen_fd >= 0 && (!bound || ::listen(listen_fd, 8) != 0)) {
        // This start runs without taking requests rather than not at all.
        std::fprintf(stderr, "mivo: a later start cannot reach this window: %s\n", os_error_text(errno).c_str());
        ::close(listen_fd);
        listen_fd = -1;
      }
      return std::optional<InstanceLock>(InstanceLock(lock_fd, listen_fd));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int e = errno;
      ::close(lock_fd);
      std::fprintf(stderr, "mivo: cannot lock %s: %s\n", lock_path.c_str(), os_error_text(e).c_str());
      return err("无法确认是否已有窗口在使用这个数据文件夹，请稍后再启动。");
    }
    // A busy window answers late; the wait for it ends with the whole wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int pid = 0;
    if (ask_to_show(addr, len, static_cast<int>(std::clamp<long long>(left.count(), 200, 5000)), pid) == kShown) {
      ::close(lock_fd);
      if (holder_pid) *holder_pid = pid;
      return std::optional<InstanceLock>();
    }
    // The holder is starting (not listening yet) or quitting (no window): wait for it.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      std::fprintf(stderr, "mivo: another window of this profile holds %s and does not answer\n", lock_path.c_str());
      return err("已有一个窗口在使用这个数据文件夹，但它没有响应。请关闭它或等它响应后再启动。");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void InstanceLock::serve(const std::function<bool()>& show) {
  if (listen_fd_ < 0) return;
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // none waiting
    }
    std::string request;
    char buf[16];
    while (request.size() < kShow.size() && wait_readable(fd, 1000)) {
      const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
      if (got <= 0) break;
      request.append(buf, static_cast<std::size_t>(got));
    }
    if (request == kShow) {
      const auto answer = show() ? kShown : kQuitting;
      (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }
}

void InstanceLock::release() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  if (lock_fd_ >= 0) ::close(lock_fd_);  // closing the only descriptor frees the lock
  lock_fd_ = -1;
}

}  // namespace mivo::platform
