/*
 * Accepts connections on a thread of its own and gives each to a new thread, which reads one
 * request, notes its path, lets the handler write the answer and closes the socket. The lists of
 * open sockets and seen paths are shared between these threads under one mutex. Destruction stops
 * the accepting first, then wakes connections still reading, then joins their threads, so it waits
 * for a running handler to return.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (port 0) for the bridge tests: one thread
// per connection, "Connection: close" answers, routes by a callback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestRequest {
  std::string method, path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class TestHttpServer {
 public:
  // The handler writes the whole answer (status line, headers, body) to the socket.
  using Handler = std::function<void(const TestRequest&, int fd)>;

  explicit TestHttpServer(Handler h) : handler_(std::move(h)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The bind left the port to the kernel; the number it chose is read back here.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 16);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~TestHttpServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accept_thread_.join();
    {
      // Wakes threads blocked in recv. The lock must be dropped before the joins, since serve
      // takes it to finish.
      std::lock_guard lock(mu_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : conns_) t.join();  // no thread is added any more
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  static void send_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // send may take only part of the data. MSG_NOSIGNAL turns a client that has gone into an
      // error instead of a SIGPIPE that would end the process.
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // `extra` holds whole header lines, each with its own "\r\n", as in "Location: /b\r\n".
  static std::string answer(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + (status == 200 ? "OK" : status == 302 ? "Found" : "Status") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::lock_guard lock(mu_);
      // Listed before its thread starts, so serve's erase finds it.
      open_.push_back(c);
      conns_.emplace_back([this, c] { serve(c); });
    }
  }
  void serve(int c) {
    std::string buf;
    char tmp[4096];
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
    }
    TestRequest r;
    std::string head = buf.substr(0, end);
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos < head.size()) {
      size_t next = head.find("\r\n", pos + 2);
      // `pos` is at the "\r\n" before the line: in "GET /a HTTP/1.1\r\nHost: x" it is 15, and the
      // line starts at 17.
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string k = line.substr(0, colon);
        for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        r.headers[k] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      pos = next;
    }
    r.body = buf.substr(end + 4);
    size_t want = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (r.body.size() < want) {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      r.body.append(tmp, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      // Noted before the handler answers, so a client holding its answer finds the path in
      // paths().
      seen_.push_back(r.path);
    }
    handler_(r, c);
    std::lock_guard lock(mu_);
    // Unlisted and closed under one lock, so the destructor cannot shut down a reused descriptor
    // number.
    std::erase(open_, c);
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }

  // Runs on the connection threads, possibly several at once, without mu_ held.
  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> conns_;
  std::vector<std::string> seen_;
};
