#include "http.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

namespace mivo::account {
namespace {

std::atomic<httplib::Server*> gServer{nullptr};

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

// Drops the connection of a request: the peer sees it end without an answer.
void cutConnection(int localPort, int remotePort) {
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
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == remotePort &&
        ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) == localPort) {
      linger lg{1, 0};  // reset, not a graceful close
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      shutdown(fd, SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

}  // namespace

bool serveHttp(Service& service) {
  httplib::Server server;
  int port = service.config().port;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_payload_max_length(210u * 1024 * 1024);
  server.set_read_timeout(300, 0);
  server.set_write_timeout(300, 0);
  server.set_keep_alive_max_count(1000);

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
    if (limit && length > limit) {
      writeJson(res, 413, jsonError(413, "payload_too_large", "请求内容太大").body);
      res.set_header("Connection", "close");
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

  auto handler = [&](const httplib::Request& hreq, httplib::Response& res) {
    Request req;
    req.method = hreq.method;
    req.path = hreq.path;
    for (auto& [k, v] : hreq.params) req.query.emplace(k, v);
    for (auto& [k, v] : hreq.headers) {
      std::string lower = k;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      req.headers.emplace(lower, v);
    }
    req.body = hreq.body;
    req.remotePort = hreq.remote_port;
    req.remoteAddr = hreq.remote_addr;
    for (auto& [name, file] : hreq.files) req.form.push_back({file.name, file.filename, file.content_type, file.content});
    if (hreq.is_multipart_form_data()) req.body.clear();
    size_t limit = service.bodyLimit(req.method, req.path);
    Reply reply = (limit && hreq.body.size() > limit) ? jsonError(413, "payload_too_large", "请求内容太大")
                                                       : service.handle(req);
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
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);

  // Address reuse only: a second instance on a taken port must fail, not share it.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  if (port == 0) {
    // Any free port (private test instances); the log line names it.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    service.setPort(port);
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    return false;
  }
  gServer = &server;
  logLine("mivo-account-service listening on http://localhost:" + std::to_string(port) +
          (service.config().testControl ? " (test control on)" : ""));
  bool ok = server.listen_after_bind();
  gServer = nullptr;
  return ok;
}

void stopHttp() {
  if (auto* s = gServer.load()) s->stop();
}

}  // namespace mivo::account
