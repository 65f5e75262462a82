#include "http.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "http_internal.h"
#include "service_util.h"

namespace mivo::account {
namespace {

using namespace http;
using Handled = httplib::Server::HandlerResponse;

std::atomic<httplib::Server*> gServer{nullptr};
std::atomic<int> gPort{0};

constexpr size_t kMaxConnectionThreads = 1024;
constexpr int kListenBacklog = 1024;

const char* kAllowHeaders =
    "Authorization, Content-Type, Idempotency-Key, Range, Cache-Control, Pragma, X-Mivo-Request-Id, X-Mivo-Route-Id, X-Mivo-Route-Mode, "
    "X-Mivo-Model, X-Mivo-File-Name, X-Mivo-Asset-Moderation, X-Mivo-Media-Kind, X-Mivo-Media-Role, "
    "X-Mivo-Project-Id, X-Mivo-Invite-Code";

void addCors(const httplib::Request& req, httplib::Response& res) {
  auto origin = req.get_header_value("Origin");
  if (origin.empty() || !isAppOrigin(origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
  res.set_header("Access-Control-Expose-Headers",
                 "x-mivo-retry-after-ms, Content-Length, Content-Range, Accept-Ranges, Content-Type");
}

void writeJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

Request toRequest(const httplib::Request& hreq, std::string body, FormParts form) {
  Request req;
  req.method = hreq.method;
  req.path = hreq.path;
  for (auto& [k, v] : hreq.params) req.query.emplace(k, v);
  for (auto& [k, v] : hreq.headers) req.headers.emplace(lower(k), v);
  req.body = std::move(body);
  req.form = std::move(form);
  req.remotePort = hreq.remote_port;
  return req;
}

void writeReply(Reply& reply, const httplib::Request& req, httplib::Response& res) {
  for (auto& [k, v] : reply.headers) res.set_header(k, v);
  if (reply.file || reply.bytes) {
    // Left unset for 200 so that a Range request becomes 206.
    if (reply.status != 200) res.status = reply.status;
    res.set_header("Accept-Ranges", "bytes");
    if (reply.file) streamFile(reply.file, reply.contentType, req, res);
    else res.set_content(std::move(*reply.bytes), reply.contentType.c_str());
  } else {
    writeJson(res, reply.status, reply.body);
  }
}

// A CORS preflight of the app's origins; any further X-Mivo-* header a client asks for is ours too.
void answerPreflight(const httplib::Request& req, httplib::Response& res) {
  if (!isAppOrigin(req.get_header_value("Origin"))) {
    writeJson(res, 403, jsonError(403, "origin_not_allowed", "不允许的来源").body);
    return;
  }
  res.status = 204;
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
  std::string allow = kAllowHeaders;
  std::string requested = req.get_header_value("Access-Control-Request-Headers");
  for (size_t start = 0; start < requested.size();) {
    size_t comma = requested.find(',', start);
    std::string name = requested.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (lower(name).rfind("x-mivo-", 0) == 0 && allow.find(name) == std::string::npos &&
        std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
      allow += ", " + name;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  res.set_header("Access-Control-Allow-Headers", allow);
  res.set_header("Access-Control-Max-Age", "600");
  if (req.has_header("Access-Control-Request-Private-Network")) res.set_header("Access-Control-Allow-Private-Network", "true");
}

// The service behind the library: requests in, replies out, and the checks made before a
// request is routed (its host, preflights, bodies that no route takes or that are too large).
class Front {
 public:
  explicit Front(Service& service) : service_(service), port_(service.config().port) {}
  void setPort(int port) { port_ = port; }

  void answer(const httplib::Request& hreq, httplib::Response& res, std::string body, FormParts form) const {
    Reply reply = service_.handle(toRequest(hreq, std::move(body), std::move(form)));
    if (reply.cutOff) {
      cutConnection(port_, hreq.remote_port);
      res.status = 500;
      return;
    }
    writeReply(reply, hreq, res);
  }

  Handled preRoute(const httplib::Request& req, httplib::Response& res) const {
    const size_t length = declaredLength(req);
    const bool chunked = req.has_header("Transfer-Encoding");
    // A body is read only where a route takes it (readBody); anywhere else the request is
    // answered as if it had none and the connection then ends.
    const bool hasBody = length > 0 || chunked;
    tServing.bodyLeftUnread = hasBody;
    const std::string host = req.get_header_value("Host"), p = std::to_string(port_);
    if (host != "localhost:" + p && host != "127.0.0.1:" + p) {
      writeJson(res, 421, jsonError(421, "misdirected_request", "只接受本机地址的请求").body);
      return Handled::Handled;
    }
    addCors(req, res);
    if (req.method == "OPTIONS") {
      answerPreflight(req, res);
      return Handled::Handled;
    }
    const size_t limit = service_.bodyLimit(req.method, req.path);
    const bool reads = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
    if (hasBody && (!limit || !reads)) {
      answer(req, res, {}, {});
      res.set_header("Connection", "close");
      return Handled::Handled;
    }
    // Oversized bodies are refused before they are read; large ones only from callers that may send them.
    if (limit > kSmallBody && (length > kSmallBody || chunked) &&
        !service_.mayReadLargeBody(req.method, req.path, req.get_header_value("Authorization"))) {
      refuseBody(port_, req, 401, "unauthorized", "登录已失效，请重新登录");
      return Handled::Handled;
    }
    if (length > limit) {
      refuseBody(port_, req, 413, "payload_too_large", "请求内容太大");
      return Handled::Handled;
    }
    tServing.bodyLeftUnread = false;
    return Handled::Unhandled;
  }

  void route(Server& server) {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return preRoute(req, res); });
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      if (!res.body.empty()) return;
      addCors(req, res);
      std::string code = res.status == 413 ? "payload_too_large" : res.status == 404 ? "not_found" : "bad_request";
      writeJson(res, res.status, jsonError(res.status, code, res.status == 413 ? "请求内容太大" : "请求无效").body);
    });
    const Answer answered = [this](const httplib::Request& req, httplib::Response& res, std::string body, FormParts form) {
      answer(req, res, std::move(body), std::move(form));
    };
    auto withBody = [this, answered](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader) {
      readBody(service_, port_, req, res, reader, answered);
    };
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res, {}, {}); });
    server.Post(".*", withBody);
    server.Put(".*", withBody);
    server.Patch(".*", withBody);
    server.Delete(".*", withBody);
  }

 private:
  Service& service_;
  int port_;
};

void configure(Server& server) {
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
}

}  // namespace

bool serveHttp(Service& service) {
  Server server;
  configure(server);
  Front front(service);
  front.route(server);
  // Address reuse only: a second instance on a taken port must fail, not share it.
  int listening = -1;
  server.set_socket_options([&](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    listening = sock;
  });
  int port = service.config().port;
  if (port == 0) {
    // Any free port (private test instances); the log line names it.
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    service.setPort(port);
    front.setPort(port);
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
