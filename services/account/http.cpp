#include "http.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace mivo::account {
namespace {

std::atomic<httplib::Server*> gServer{nullptr};
std::atomic<int> gPort{0};

const char* kAllowHeaders =
    "Authorization, Content-Type, Idempotency-Key, Range, Cache-Control, Pragma, X-Mivo-Request-Id, X-Mivo-Route-Id, X-Mivo-Route-Mode, "
    "X-Mivo-Model, X-Mivo-File-Name, X-Mivo-Asset-Moderation, X-Mivo-Media-Kind, X-Mivo-Media-Role, "
    "X-Mivo-Project-Id, X-Mivo-Invite-Code";

bool allowedOrigin(const std::string& origin) { return isAppOrigin(origin); }

void addCors(const httplib::Request& req, httplib::Response& res) {
  auto origin = req.get_header_value("Origin");
  if (origin.empty() || !allowedOrigin(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers",
                 "x-mivo-retry-after-ms, Content-Length, Content-Range, Accept-Ranges, Content-Type");
}

void writeJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// Calls `f(fd, remotePort)` for each connection open on `localPort` until it answers true.
template <typename F>
void eachConnection(int localPort, F f) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (auto* ent = readdir(dir)) {
    int fd = std::atoi(ent->d_name);
    if (fd <= 2) continue;
    sockaddr_storage peer{}, local{};
    socklen_t pl = sizeof peer, ll = sizeof local;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (peer.ss_family != AF_INET || local.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != localPort) continue;
    if (f(fd, ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port))) break;
  }
  closedir(dir);
}

// The socket of a connection, found by its two ports; -1 when it is gone.
int findConnection(int localPort, int remotePort) {
  int found = -1;
  eachConnection(localPort, [&](int fd, int port) {
    if (port != remotePort) return false;
    found = fd;
    return true;
  });
  return found;
}

// Drops the connection of a request: the peer sees it end without an answer.
void cutConnection(int localPort, int remotePort) {
  int fd = findConnection(localPort, remotePort);
  if (fd < 0) return;
  linger lg{1, 0};  // reset, not a graceful close
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  shutdown(fd, SHUT_RDWR);
}

// The socket of the request this thread serves; -1 outside a request.
thread_local int tSocket = -1;
// Set while a request is answered without its body being read: the connection ends after it.
thread_local bool tBodyLeftUnread = false;

// Ends a connection whose peer may still be sending: our side is closed first and what
// still comes is dropped (never kept) until the peer stops, so that closing with unread
// data does not reset the connection before the peer has read the answer.
void closeAfterDraining(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buf[64 * 1024];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) break;  // quiet: the peer has stopped
    if (::recv(fd, buf, sizeof buf, 0) <= 0) break;  // the peer is done
  }
  ::shutdown(fd, SHUT_RDWR);
}

void sendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

std::string rawAnswer(int status, const char* reason, const std::string& code, const std::string& message,
                      const std::string& origin) {
  const std::string body = jsonError(status, code, message).body.dump();
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n";
  if (status == 503) head += "Retry-After: 1\r\n";
  if (!origin.empty() && allowedOrigin(origin)) head += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
  return head + "\r\n" + body;
}

// Refuses a body before it is read: the answer goes out at once and the connection ends.
void refuseBody(int localPort, const httplib::Request& req, int status, const std::string& code,
                const std::string& message) {
  int fd = tSocket >= 0 ? tSocket : findConnection(localPort, req.remote_port);
  if (fd < 0) return;
  const char* reason = status == 413   ? "Payload Too Large"
                       : status == 401 ? "Unauthorized"
                       : status == 503 ? "Service Unavailable"
                                       : "Bad Request";
  sendAll(fd, rawAnswer(status, reason, code, message, req.get_header_value("Origin")));
  closeAfterDraining(fd);
}

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Connections that are waiting for their peer: for a request head (new ones and kept ones
// between requests) or for a body. Their number is bounded: past the bound the one that
// has gone longest without sending anything is dropped, so a crowd of slow clients cannot
// take every thread while a client that is sending keeps its place.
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

constexpr int kHeadTimeoutMs = 10000;
constexpr int64_t kBodyGraceMs = 10000;
constexpr size_t kMinBodyRate = 16 * 1024;
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxWaitingConnections = 512;
WaitingConnections gWaiting{kMaxWaitingConnections};

// A connection's place among the waiting ones while it lives.
class WaitingPlace {
 public:
  WaitingPlace(int fd, const std::atomic<int64_t>& lastRead) : id_(gWaiting.add(fd, &lastRead)) {}
  ~WaitingPlace() { gWaiting.remove(id_); }
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;

 private:
  const uint64_t id_;
};

// The stream of one connection. Reads go through a buffer that first collects a whole
// request head under its own deadline; what came past the head stays for the body.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, int readTimeoutMs, int writeTimeoutMs)
      : fd_(fd), readMs_(readTimeoutMs), writeMs_(writeTimeoutMs), lastRead_(steadyMs()) {}

  enum class Head { complete, ended, tooLarge };
  // Waits for a whole head: its first byte within `firstByteMs`, all of it within
  // `wholeMs`. `stopping` is asked between waits.
  template <typename Stopping>
  Head readHead(int firstByteMs, int wholeMs, size_t maxBytes, Stopping stopping) {
    buf_.erase(0, off_);
    off_ = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t scanned = 0;;) {
      // Blank lines before a request line are ignored (some clients end a body with one).
      if (scanned == 0) buf_.erase(0, std::min(buf_.size(), buf_.find_first_not_of("\r\n")));
      for (; scanned < buf_.size(); ++scanned)
        if (buf_[scanned] == '\n' && ((scanned >= 1 && buf_[scanned - 1] == '\n') ||
                                      (scanned >= 2 && buf_[scanned - 1] == '\r' && buf_[scanned - 2] == '\n')))
          return Head::complete;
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
  // The method of the head in the buffer.
  std::string method() const {
    size_t space = buf_.find(' ', off_);
    return space == std::string::npos ? std::string() : buf_.substr(off_, space - off_);
  }

  // A body must keep coming: after a grace, at least kMinBodyRate bytes a second on
  // average since it began; a read fails once the body falls behind.
  void beginBody() {
    bodyStart_ = steadyMs();
    bodyRead_ = 0;
  }
  void endBody() { bodyStart_.reset(); }
  const std::atomic<int64_t>& lastRead() const { return lastRead_; }

  bool is_readable() const override { return off_ < buf_.size() || wait(POLLIN, readMs()); }
  bool is_writable() const override { return wait(POLLOUT, writeMs_); }
  ssize_t read(char* ptr, size_t size) override {
    if (off_ >= buf_.size()) {
      buf_.clear();
      off_ = 0;
      if (!wait(POLLIN, readMs())) return -1;
      // Large reads go straight through; small ones (the library reads lines a byte at a time) fill the buffer.
      if (size >= kFill) {
        ssize_t n = recvNoted(ptr, size);
        if (n > 0) bodyRead_ += static_cast<size_t>(n);
        return n;
      }
      buf_.resize(kFill);
      ssize_t n = recvNoted(buf_.data(), kFill);
      buf_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, buf_.size() - off_);
    std::memcpy(ptr, buf_.data() + off_, n);
    off_ += n;
    bodyRead_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  static constexpr size_t kFill = 4096;
  ssize_t recvNoted(char* ptr, size_t size) {
    ssize_t n = ::recv(fd_, ptr, size, 0);
    if (n > 0) lastRead_ = steadyMs();
    return n;
  }
  int readMs() const {
    if (!bodyStart_) return readMs_;
    const int64_t due = *bodyStart_ + kBodyGraceMs + static_cast<int64_t>(bodyRead_ * 1000 / kMinBodyRate);
    return static_cast<int>(std::clamp<int64_t>(due - steadyMs(), 0, readMs_));
  }
  bool wait(short events, int ms) const {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, ms) > 0 && !(p.revents & POLLNVAL);
  }
  void address(bool peer, std::string& ip, int& port) const {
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

  const int fd_, readMs_, writeMs_;
  std::string buf_;
  size_t off_ = 0;
  std::atomic<int64_t> lastRead_;
  std::optional<int64_t> bodyStart_;
  size_t bodyRead_ = 0;
};

// The stream of the request this thread serves.
thread_local ConnectionStream* tStream = nullptr;

// The library's server with our own connection loop: a request reaches the library only
// once its whole head has arrived, and a connection waiting for one holds a bounded place.
class Server : public httplib::Server {
 private:
  bool process_and_close_socket(socket_t sock) override {
    ConnectionStream strm(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                          static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    bool ok = true;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      const bool first = left == keep_alive_max_count_;
      ConnectionStream::Head head;
      {
        WaitingPlace place(sock, strm.lastRead());
        head = strm.readHead(first ? kHeadTimeoutMs : static_cast<int>(keep_alive_timeout_sec_ * 1000), kHeadTimeoutMs,
                             kMaxHeadBytes, [&] { return svr_sock_ == INVALID_SOCKET; });
      }
      if (head == ConnectionStream::Head::tooLarge) {
        sendAll(sock, rawAnswer(431, "Request Header Fields Too Large", "headers_too_large", "请求头太大", ""));
        closeAfterDraining(sock);
        break;
      }
      if (head != ConnectionStream::Head::complete) break;
      // Methods the library does not know would have their body read as the next request.
      static const std::set<std::string> known = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
      if (!known.count(strm.method())) {
        sendAll(sock, rawAnswer(405, "Method Not Allowed", "method_not_allowed", "请求无效", ""));
        closeAfterDraining(sock);
        break;
      }
      bool closed = false;
      tSocket = sock;
      tStream = &strm;
      tBodyLeftUnread = false;
      strm.endBody();
      ok = process_request(strm, left == 1, closed, nullptr);
      tSocket = -1;
      tStream = nullptr;
      if (tBodyLeftUnread) closeAfterDraining(sock);
      if (!ok || closed || tBodyLeftUnread) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

// A thread for every connection that is open: one that waits (a slow client, a
// synchronous generation) never holds up another. Threads stay for the next ones.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max) : max_(max) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (idle_ >= jobs_.size() || threads_.size() >= max_) cv_.notify_one();
    else threads_.emplace_back([this] { run(); });
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  void run() {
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

  const size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

constexpr size_t kSmallBody = 1024 * 1024;

// Bytes of large bodies (over 1 MB) held in memory at once, while they are read and
// answered. A large body that would pass the bound is refused (503), unless it is the only
// one; small bodies are bounded by the waiting places alone.
class BodyMemory {
 public:
  explicit BodyMemory(size_t max) : max_(max) {}
  // `first`: the body's first share; a body that is the only one always grows.
  bool take(size_t n, bool first) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ + n > max_ && bodies_ != (first ? 0 : 1)) return false;
    held_ += n;
    if (first) ++bodies_;
    return true;
  }
  void give(size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= n;
    --bodies_;
  }

 private:
  const size_t max_;
  std::mutex mutex_;
  size_t held_ = 0, bodies_ = 0;
};
constexpr size_t kMaxBodyMemory = 96u * 1024 * 1024;
BodyMemory gBodyMemory{kMaxBodyMemory};

// What one request holds of the body memory once its body is large; given back at its end.
class BodyShare {
 public:
  ~BodyShare() {
    if (held_) gBodyMemory.give(held_);
  }
  // The body has grown to `total` bytes.
  bool grow(size_t total) {
    if (total <= kSmallBody || total <= held_) return true;
    if (!gBodyMemory.take(total - held_, held_ == 0)) return false;
    held_ = total;
    return true;
  }

 private:
  size_t held_ = 0;
};

constexpr size_t kMaxConnectionThreads = 1024;
constexpr int kListenBacklog = 1024;

}  // namespace

bool serveHttp(Service& service) {
  Server server;
  int port = service.config().port;
  server.new_task_queue = [] { return new ConnectionThreads(kMaxConnectionThreads); };
  server.set_payload_max_length(210u * 1024 * 1024);
  server.set_read_timeout(60, 0);
  server.set_write_timeout(300, 0);
  // Kept connections are bounded (each has its own thread, so none waits for another);
  // a close every few requests would cost clients a reconnect each time.
  server.set_keep_alive_max_count(10000);
  server.set_keep_alive_timeout(5);
  // An answer leaves in more than one send: none may wait for the peer's delayed ACK.
  server.set_tcp_nodelay(true);

  using Form = std::vector<Request::FormPart>;
  auto answer = [&](const httplib::Request& hreq, httplib::Response& res, std::string body, Form form) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    for (auto& [k, v] : hreq.params) req.query.emplace(k, v);
    for (auto& [k, v] : hreq.headers) {
      std::string lower = k;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers.emplace(lower, v);
    }
    req.body = std::move(body);
    req.form = std::move(form);
    req.remotePort = hreq.remote_port;
    Reply reply = service.handle(req);
    if (reply.cutOff) {
      cutConnection(port, hreq.remote_port);
      res.status = 500;
      return;
    }
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.bytes) {
      // Left unset for 200 so that a Range request becomes 206.
      if (reply.status != 200) res.status = reply.status;
      res.set_header("Accept-Ranges", "bytes");
      res.set_content(std::move(*reply.bytes), reply.contentType.c_str());
    } else {
      writeJson(res, reply.status, reply.body);
    }
  };
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    size_t length = 0;
    try {
      length = std::stoull("0" + req.get_header_value("Content-Length"));
    } catch (...) {
    }
    // A body is read only where a route takes it (below); anywhere else the request is
    // answered as if it had none and the connection then ends.
    const bool hasBody = length > 0 || req.has_header("Transfer-Encoding");
    tBodyLeftUnread = hasBody;
    const std::string host = req.get_header_value("Host");
    const std::string p = std::to_string(port);
    if (host != "localhost:" + p && host != "127.0.0.1:" + p) {
      writeJson(res, 421, jsonError(421, "misdirected_request", "只接受本机地址的请求").body);
      return httplib::Server::HandlerResponse::Handled;
    }
    addCors(req, res);
    if (req.method == "OPTIONS") {
      auto origin = req.get_header_value("Origin");
      if (!allowedOrigin(origin)) {
        writeJson(res, 403, jsonError(403, "origin_not_allowed", "不允许的来源").body);
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
      // Any further X-Mivo-* header a client asks for is ours too.
      std::string allow = kAllowHeaders;
      std::string requested = req.get_header_value("Access-Control-Request-Headers");
      for (size_t start = 0; start < requested.size();) {
        size_t comma = requested.find(',', start);
        std::string name = requested.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        std::string lower = name;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("x-mivo-", 0) == 0 && allow.find(name) == std::string::npos &&
            std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
          allow += ", " + name;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      res.set_header("Access-Control-Allow-Headers", allow);
      res.set_header("Access-Control-Max-Age", "600");
      if (req.has_header("Access-Control-Request-Private-Network"))
        res.set_header("Access-Control-Allow-Private-Network", "true");
      return httplib::Server::HandlerResponse::Handled;
    }
    const size_t limit = service.bodyLimit(req.method, req.path);
    const bool reads = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (hasBody && (!limit || !reads)) {
      answer(req, res, {}, {});
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Oversized bodies are refused before they are read.
    // Large bodies only from callers that may send them.
    if (limit > kSmallBody && (length > kSmallBody || req.has_header("Transfer-Encoding")) &&
        !service.mayReadLargeBody(req.method, req.path, req.get_header_value("Authorization"))) {
      refuseBody(port, req, 401, "unauthorized", "登录已失效，请重新登录");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (length > limit) {
      refuseBody(port, req, 413, "payload_too_large", "请求内容太大");
      return httplib::Server::HandlerResponse::Handled;
    }
    tBodyLeftUnread = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    addCors(req, res);
    std::string code = res.status == 413 ? "payload_too_large" : res.status == 404 ? "not_found" : "bad_request";
    writeJson(res, res.status, jsonError(res.status, code, res.status == 413 ? "请求内容太大" : "请求无效").body);
  });

  // Bodies are read here, never past the route's limit (chunked ones too).
  auto withBody = [&](const httplib::Request& hreq, httplib::Response& res, const httplib::ContentReader& reader) {
    const size_t limit = service.bodyLimit(hreq.method, hreq.path);
    // Every body waits among the waiting connections and must keep coming.
    std::optional<WaitingPlace> place;
    if (tStream) {
      tStream->beginBody();
      place.emplace(tSocket, tStream->lastRead());
    }
    // A body of a known length takes its memory before it is read, a chunked one as it comes.
    BodyShare share;
    bool busy = false;
    size_t length = 0;
    try {
      length = std::stoull("0" + hreq.get_header_value("Content-Length"));
    } catch (...) {
    }
    if (!share.grow(length)) {
      refuseBody(port, hreq, 503, "server_busy", "服务繁忙，请稍后再试");
      return;
    }
    size_t total = 0;
    auto fits = [&](size_t more) {
      total += more;
      if (total > limit) return false;
      if (!share.grow(total)) {
        busy = true;
        return false;
      }
      return true;
    };
    std::string body;
    Form form;
    bool read = hreq.is_multipart_form_data()
                    ? reader(
                          [&](const httplib::MultipartFormData& part) {
                            form.push_back({part.name, part.filename, part.content_type, ""});
                            return true;
                          },
                          [&](const char* data, size_t n) {
                            if (!fits(n) || form.empty()) return false;
                            form.back().content.append(data, n);
                            return true;
                          })
                    : reader([&](const char* data, size_t n) {
                        if (!fits(n)) return false;
                        body.append(data, n);
                        return true;
                      });
    place.reset();
    if (tStream) tStream->endBody();
    if (!read) {
      if (total > limit) refuseBody(port, hreq, 413, "payload_too_large", "请求内容太大");
      else if (busy) refuseBody(port, hreq, 503, "server_busy", "服务繁忙，请稍后再试");
      else refuseBody(port, hreq, 400, "bad_request", "请求无效");
      return;
    }
    answer(hreq, res, std::move(body), std::move(form));
  };
  server.Get(".*", [&](const httplib::Request& hreq, httplib::Response& res) { answer(hreq, res, {}, {}); });
  server.Post(".*", withBody);
  server.Put(".*", withBody);
  server.Patch(".*", withBody);
  server.Delete(".*", withBody);

  // Address reuse only: a second instance on a taken port must fail, not share it.
  int listening = -1;
  server.set_socket_options([&](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    listening = sock;
  });
  if (port == 0) {
    // Any free port (private test instances); the log line names it.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    service.setPort(port);
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return false;
  }
  // The library listens with a backlog of 5; many clients at once need more.
  if (listening >= 0) ::listen(listening, kListenBacklog);
  gServer = &server;
  gPort = port;
  logLine("mivo-account-service listening on http://localhost:" + std::to_string(port) +
          (service.config().testControl ? " (test control on)" : ""));
  bool ok = server.listen_after_bind();
  gServer = nullptr;
  return ok;
}

void stopHttp() {
  if (auto* s = gServer.load()) s->stop();
}

void closeConnections() {
  eachConnection(gPort, [](int fd, int) {
    ::shutdown(fd, SHUT_RDWR);
    return false;
  });
}

}  // namespace mivo::account
