// Answers written straight to a socket, and the connections found by their ports.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include "http_internal.h"

namespace mivo::account::http {

void eachConnection(int localPort, const std::function<bool(int fd, int remotePort)>& f) {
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

namespace {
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
}  // namespace

void cutConnection(int localPort, int remotePort) {
  int fd = findConnection(localPort, remotePort);
  if (fd < 0) return;
  linger lg{1, 0};  // reset, not a graceful close
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  shutdown(fd, SHUT_RDWR);
}

// Closing with unread data would reset the connection before the peer has read the answer:
// what still comes is read and dropped until the peer stops.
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
  if (!origin.empty() && isAppOrigin(origin)) head += "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
  return head + "\r\n" + body;
}

void refuseBody(int localPort, const httplib::Request& req, int status, const std::string& code,
                const std::string& message) {
  int fd = tServing.socket >= 0 ? tServing.socket : findConnection(localPort, req.remote_port);
  if (fd < 0) return;
  const char* reason = status == 413   ? "Payload Too Large"
                       : status == 401 ? "Unauthorized"
                       : status == 503 ? "Service Unavailable"
                                       : "Bad Request";
  sendAll(fd, rawAnswer(status, reason, code, message, req.get_header_value("Origin")));
  closeAfterDraining(fd);
}

}  // namespace mivo::account::http
