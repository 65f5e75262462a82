// The connection loop: heads under their own deadlines and checks, bounded waiting places,
// a thread for every open connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "http_internal.h"

namespace mivo::account::http {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

thread_local Serving tServing;

namespace {

constexpr int kHeadTimeoutMs = 10000;
constexpr int64_t kBodyGraceMs = 10000;
constexpr size_t kMinBodyRate = 16 * 1024;
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxWaitingConnections = 512;
// A kept connection waits this much longer than the idle time its answers name (Keep-Alive:
// timeout=N): a client that sends just as it thinks the connection is still open (timers of a
// loaded machine run late) gets an answer instead of a closed socket.
constexpr int kKeptGraceMs = 5000;

// Connections that are waiting for their peer: for a request head (new ones and kept ones
// between requests) or for a body; past the bound the idlest is shut down.
class WaitingConnections {
 public:
  explicit WaitingConnections(size_t max) : max_(max) {}

  uint64_t add(int fd, const std::atomic<int64_t>* lastRead) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (waiting_.size() >= max_) {
      auto idlest = waiting_.begin();
      for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->second.lastRead->load() < idlest->second.lastRead->load()) idlest = it;
      // Shut down under the lock: its owner closes the socket only after leaving here.
      ::shutdown(idlest->second.fd, SHUT_RDWR);
      waiting_.erase(idlest);
    }
    waiting_.emplace(++next_, Waiting{fd, lastRead});
    return next_;
  }
  void remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.erase(id);
  }

 private:
  struct Waiting {
    int fd;
    const std::atomic<int64_t>* lastRead;
  };
  const size_t max_;
  std::mutex mutex_;
  std::map<uint64_t, Waiting> waiting_;
  uint64_t next_ = 0;
};

WaitingConnections gWaiting{kMaxWaitingConnections};

}  // namespace

WaitingPlace::WaitingPlace(int fd, const std::atomic<int64_t>& lastRead) : id_(gWaiting.add(fd, &lastRead)) {}
WaitingPlace::~WaitingPlace() { gWaiting.remove(id_); }

// ---- the stream of one connection

ConnectionStream::ConnectionStream(int fd, int readTimeoutMs, int writeTimeoutMs)
    : fd_(fd), readMs_(readTimeoutMs), writeMs_(writeTimeoutMs), lastRead_(steadyMs()) {}

ConnectionStream::Head ConnectionStream::readHead(int firstByteMs, int wholeMs, size_t maxBytes,
                                                  const std::function<bool()>& stopping) {
  buf_.erase(0, off_);
  off_ = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t scanned = 0;;) {
    // Blank lines before a request line are ignored (some clients end a body with one).
    if (scanned == 0) buf_.erase(0, std::min(buf_.size(), buf_.find_first_not_of("\r\n")));
    for (; scanned < buf_.size(); ++scanned)
      if (buf_[scanned] == '\n' && ((scanned >= 1 && buf_[scanned - 1] == '\n') ||
                                    (scanned >= 2 && buf_[scanned - 1] == '\r' && buf_[scanned - 2] == '\n'))) {
        headEnd_ = scanned + 1;
        return Head::complete;
      }
    if (buf_.size() > maxBytes) return Head::tooLarge;
    const int limit = buf_.empty() ? firstByteMs : wholeMs;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent.count() >= limit || stopping()) return Head::ended;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, std::min<int>(200, limit - static_cast<int>(spent.count()))) <= 0) continue;
    char chunk[16 * 1024];
    ssize_t n = recvNoted(chunk, sizeof chunk);
    if (n <= 0) return Head::ended;
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

std::string_view ConnectionStream::head() const {
  return std::string_view(buf_).substr(off_, headEnd_ > off_ ? headEnd_ - off_ : 0);
}

std::string ConnectionStream::method() const {
  size_t space = buf_.find(' ', off_);
  return space == std::string::npos ? std::string() : buf_.substr(off_, space - off_);
}

void ConnectionStream::replaceHead(const std::string& head) {
  buf_.replace(off_, headEnd_ - off_, head);
  headEnd_ = off_ + head.size();
}

void ConnectionStream::beginBody(bool chunked) {
  bodyStart_ = steadyMs();
  bodyRead_ = 0;
  if (chunked) chunks_.emplace();
}

bool ConnectionStream::is_readable() const { return off_ < buf_.size() || wait(POLLIN, readMs()); }
bool ConnectionStream::is_writable() const { return wait(POLLOUT, writeMs_); }

ssize_t ConnectionStream::read(char* ptr, size_t size) {
  if (framingBroken_) return -1;
  ssize_t n = 0;
  if (off_ >= buf_.size()) {
    buf_.clear();
    off_ = 0;
    headEnd_ = 0;
    if (!wait(POLLIN, readMs())) return -1;
  }
  // Large reads go straight through; small ones (the library reads lines a byte at a time) fill the buffer.
  if (off_ >= buf_.size() && size >= kFill) {
    n = recvNoted(ptr, size);
  } else {
    if (off_ >= buf_.size()) {
      buf_.resize(kFill);
      const ssize_t got = recvNoted(buf_.data(), kFill);
      buf_.resize(got > 0 ? static_cast<size_t>(got) : 0);
      if (got <= 0) return got;
    }
    n = static_cast<ssize_t>(std::min(size, buf_.size() - off_));
    std::memcpy(ptr, buf_.data() + off_, static_cast<size_t>(n));
    off_ += static_cast<size_t>(n);
  }
  if (n <= 0) return n;
  bodyRead_ += static_cast<size_t>(n);
  if (chunks_ && !chunks_->take(ptr, static_cast<size_t>(n))) {
    framingBroken_ = true;
    return -1;
  }
  return n;
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  return ::send(fd_, ptr, size, MSG_NOSIGNAL);
}

ssize_t ConnectionStream::recvNoted(char* ptr, size_t size) {
  ssize_t n = ::recv(fd_, ptr, size, 0);
  if (n > 0) lastRead_ = steadyMs();
  return n;
}

int ConnectionStream::readMs() const {
  if (!bodyStart_) return readMs_;
  const int64_t due = *bodyStart_ + kBodyGraceMs + static_cast<int64_t>(bodyRead_ * 1000 / kMinBodyRate);
  return static_cast<int>(std::clamp<int64_t>(due - steadyMs(), 0, readMs_));
}

bool ConnectionStream::wait(short events, int ms) const {
  pollfd p{fd_, events, 0};
  return ::poll(&p, 1, ms) > 0 && !(p.revents & POLLNVAL);
}

void ConnectionStream::address(bool peer, std::string& ip, int& port) const {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if ((peer ? getpeername : getsockname)(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET)
    return;
  auto* in = reinterpret_cast<sockaddr_in*>(&a);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  ip = text;
  port = ntohs(in->sin_port);
}

// ---- the connection loop

bool Server::process_and_close_socket(socket_t sock) {
  ConnectionStream strm(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                        static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
  // Methods the library does not know would have their body read as the next request.
  static const std::set<std::string> known = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  // A request that cannot be taken as it is ends its connection: nothing after it is read.
  auto refuse = [&](int status, const char* reason, const char* code, const char* message) {
    sendAll(sock, rawAnswer(status, reason, code, message, ""));
    closeAfterDraining(sock);
  };
  bool ok = true;
  for (size_t left = keep_alive_max_count_; left > 0; --left) {
    const bool first = left == keep_alive_max_count_;
    ConnectionStream::Head head;
    {
      WaitingPlace place(sock, strm.lastRead());
      head = strm.readHead(first ? kHeadTimeoutMs : static_cast<int>(keep_alive_timeout_sec_ * 1000) + kKeptGraceMs, kHeadTimeoutMs,
                           kMaxHeadBytes, [&] { return svr_sock_ == INVALID_SOCKET; });
    }
    if (head == ConnectionStream::Head::tooLarge) {
      refuse(431, "Request Header Fields Too Large", "headers_too_large", "请求头太大");
      break;
    }
    if (head != ConnectionStream::Head::complete) break;
    if (headFault(strm.head())) {
      refuse(400, "Bad Request", "bad_request", "请求无效");
      break;
    }
    if (!known.count(strm.method())) {
      refuse(405, "Method Not Allowed", "method_not_allowed", "请求无效");
      break;
    }
    if (auto kept = headWithoutBadRange(strm.head())) strm.replaceHead(*kept);
    bool closed = false;
    tServing = {sock, &strm, false};
    strm.endBody();
    ok = process_request(strm, left == 1, closed, nullptr);
    // A body left unread, or one whose framing broke: what follows it is never read as a request.
    const bool unread = tServing.bodyLeftUnread || strm.framingBroken();
    tServing = {};
    if (unread) closeAfterDraining(sock);
    if (!ok || closed || unread) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

// ---- connection threads

void ConnectionThreads::enqueue(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_.push_back(std::move(fn));
  if (idle_ >= jobs_.size() || threads_.size() >= max_) cv_.notify_one();
  else threads_.emplace_back([this] { run(); });
}

void ConnectionThreads::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void ConnectionThreads::run() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left
      fn = std::move(jobs_.front());
      jobs_.pop_front();
    }
    fn();
  }
}

}  // namespace mivo::account::http
