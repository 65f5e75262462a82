#include "http.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// Refuses a body before it is read: the answer goes out at once and the connection
// ends. What the peer still sends is dropped for a moment (never kept), so that the
// answer is not lost to a reset while the peer is still writing.
void refuseBody(int localPort, const httplib::Request& req, int status, const std::string& code,
                const std::string& message) {
  int fd = findConnection(localPort, req.remote_port);
  if (fd < 0) return;
  const std::string body = jsonError(status, code, message).body.dump();
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 413 ? " Payload Too Large" : status == 401 ? " Unauthorized" : " Bad Request") +
                     "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n";
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && allowedOrigin(origin)) head += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
  const std::string answer = head + "\r\n" + body;
  for (size_t sent = 0; sent < answer.size();) {
    ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // At most a second and 16 MB: enough for the peer to see the answer between two writes.
  char buf[64 * 1024];
  size_t dropped = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (dropped < 16u * 1024 * 1024 && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;  // the peer is done
    dropped += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_RDWR);
}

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

constexpr size_t kMaxConnectionThreads = 1024;
constexpr int kListenBacklog = 1024;
constexpr size_t kSmallBody = 1024 * 1024;

}  // namespace

bool serveHttp(Service& service) {
  httplib::Server server;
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

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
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
    // Oversized bodies are refused before they are read.
    size_t limit = service.bodyLimit(req.method, req.path);
    size_t length = 0;
    try {
      length = std::stoull("0" + req.get_header_value("Content-Length"));
    } catch (...) {
    }
    // Large bodies only from callers that may send them.
    if (limit > kSmallBody && (length > kSmallBody || req.has_header("Transfer-Encoding")) &&
        !service.mayReadLargeBody(req.method, req.path, req.get_header_value("Authorization"))) {
      refuseBody(port, req, 401, "unauthorized", "登录已失效，请重新登录");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (limit && length > limit) {
      refuseBody(port, req, 413, "payload_too_large", "请求内容太大");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.set_error_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    addCors(req, res);
    std::string code = res.status == 413 ? "payload_too_large" : res.status == 404 ? "not_found" : "bad_request";
    writeJson(res, res.status, jsonError(res.status, code, res.status == 413 ? "请求内容太大" : "请求无效").body);
  });

  // Bodies are read here, never past the path's limit (chunked ones too).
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
    req.remoteAddr = hreq.remote_addr;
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
  auto withBody = [&](const httplib::Request& hreq, httplib::Response& res, const httplib::ContentReader& reader) {
    const size_t limit = service.bodyLimit(hreq.method, hreq.path);
    size_t total = 0;
    auto fits = [&](size_t more) { return !limit || (total += more) <= limit; };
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
    if (!read) {
      if (limit && total > limit) refuseBody(port, hreq, 413, "payload_too_large", "请求内容太大");
      else refuseBody(port, hreq, 400, "bad_request", "请求无效");
      return;
    }
    answer(hreq, res, std::move(body), std::move(form));
  };
  server.Get(".*", [&](const httplib::Request& hreq, httplib::Response& res) { answer(hreq, res, {}, {}); });
  server.Delete(".*", [&](const httplib::Request& hreq, httplib::Response& res) { answer(hreq, res, hreq.body, {}); });
  server.Post(".*", withBody);
  server.Put(".*", withBody);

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
