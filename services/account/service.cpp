// The service object: its store, its body limits and the dispatch of a request.
#include "service.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "catalog.h"
#include "crypto.h"
#include "media.h"
#include "service_util.h"

namespace fs = std::filesystem;

namespace mivo::account {


std::string Request::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

Reply jsonError(int status, const std::string& code, const std::string& message) {
  Reply r;
  r.status = status;
  r.body = {{"error", {{"code", code}, {"message", message}}}};
  return r;
}

bool isAppOrigin(const std::string& origin) {
  static const std::regex loopback(R"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d{1,5})?$)");
  return origin == "mivo://app" || std::regex_match(origin, loopback);
}

void logLine(const std::string& text) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  std::cerr << "[" << isoTime(nowMs()) << "] " << text << std::endl;
}

// ---------------------------------------------------------------------------

Service::Service(Config config) : config_(std::move(config)) {
  fs::create_directories(config_.dataDir);
  mediaDir_ = (fs::path(config_.dataDir) / "media").string();
  fs::create_directories(mediaDir_);
  db_ = std::make_unique<Db>((fs::path(config_.dataDir) / "account.sqlite3").string());
  db_->exec(R"(CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY, account TEXT UNIQUE NOT NULL, password TEXT NOT NULL,
    balance INTEGER NOT NULL DEFAULT 0, disabled INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL))");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS tokens (
    hash TEXT PRIMARY KEY, account_id TEXT NOT NULL, expires_at INTEGER NOT NULL, created_at INTEGER NOT NULL))");
  db_->exec("CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id)");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS reset_codes (
    account_id TEXT PRIMARY KEY, code_hash TEXT NOT NULL, expires_at INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0))");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS transactions (
    id TEXT PRIMARY KEY, account_id TEXT NOT NULL, type TEXT NOT NULL, stars INTEGER NOT NULL,
    balance_after INTEGER NOT NULL, op_id TEXT, created_at INTEGER NOT NULL, seq INTEGER))");
  db_->exec("CREATE INDEX IF NOT EXISTS transactions_account ON transactions(account_id, created_at)");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS ops (
    id TEXT PRIMARY KEY, owner TEXT NOT NULL, request_id TEXT, kind TEXT NOT NULL, model TEXT NOT NULL,
    request TEXT NOT NULL, status TEXT NOT NULL, progress INTEGER NOT NULL DEFAULT 0, result TEXT,
    error_code TEXT, error_message TEXT, points INTEGER NOT NULL DEFAULT 0, charge_id TEXT,
    balance_after INTEGER NOT NULL DEFAULT 0, route_id TEXT, refunded INTEGER NOT NULL DEFAULT 0,
    refund_reported INTEGER NOT NULL DEFAULT 0, repeats INTEGER NOT NULL DEFAULT 0, stuck INTEGER NOT NULL DEFAULT 0,
    runs INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL))");
  db_->exec("CREATE UNIQUE INDEX IF NOT EXISTS ops_request ON ops(owner, request_id) WHERE request_id IS NOT NULL");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS media (
    id TEXT PRIMARY KEY, owner TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT NULL, name TEXT,
    created_at INTEGER NOT NULL))");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS route_prefs (
    account_id TEXT NOT NULL, model TEXT NOT NULL, kind TEXT NOT NULL, route_id TEXT NOT NULL,
    PRIMARY KEY (account_id, model, kind)))");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS assets (
    id TEXT PRIMARY KEY, owner TEXT NOT NULL, model TEXT NOT NULL, route_id TEXT NOT NULL, media_id TEXT NOT NULL,
    moderation TEXT NOT NULL, ready_at INTEGER NOT NULL))");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS voice_files (
    id TEXT PRIMARY KEY, owner TEXT NOT NULL, model TEXT NOT NULL, media_id TEXT NOT NULL, created_at INTEGER NOT NULL))");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS workspaces (
    account_id TEXT PRIMARY KEY, data TEXT NOT NULL, updated_at INTEGER NOT NULL))");
  for (const auto& k : config_.relayKeys) relayKeyHashes_.push_back(sha256Hex(k));
  dummyPasswordHash_ = hashPassword(randomHex(16));
}

Service::~Service() { stopWorkers(); }

size_t Service::bodyLimit(const std::string& method, const std::string& path) const {
  if (method != "POST" && method != "PUT") return 0;
  if (path == "/api/ai/media/references" || path == "/api/ai/assets/upload" || path == "/api/beta/assets" ||
      startsWith(path, "/relay/"))
    return 200u * 1024 * 1024;
  if (path == "/api/ai/voice-clone/upload") return 20u * 1024 * 1024 + 64 * 1024;
  if (path == "/api/beta/workspace") return 64u * 1024 * 1024;
  if (path == "/api/ai/chat/completions") return 48u * 1024 * 1024;  // images travel inline
  return 1u * 1024 * 1024;
}

bool Service::mayReadLargeBody(const std::string& path, const std::string& authorization) {
  Request head;
  head.headers["authorization"] = authorization;
  const std::string token = bearer(head);
  if (token.empty()) return false;
  if (!startsWith(path, "/relay/")) return accountByToken(token, nullptr).has_value();
  std::lock_guard<std::mutex> lock(controlMutex_);
  return std::find(relayKeyHashes_.begin(), relayKeyHashes_.end(), sha256Hex(token)) != relayKeyHashes_.end();
}


// ---------------------------------------------------------------------------
// Dispatch

Reply Service::handle(const Request& req) {
  try {
    return route(req);
  } catch (const std::exception& e) {
    logLine(std::string("request failed: ") + req.method + " " + req.path + ": " + e.what());
    return jsonError(500, "internal_error", "服务内部错误");
  }
}

namespace {

// Paths whose body is a file in its own type; they need a bearer token, which no
// foreign page can send without the preflight that it is refused.
bool isUploadPath(const std::string& path) {
  return path == "/api/ai/media/references" || path == "/api/ai/assets/upload" || path == "/api/beta/assets" ||
         path == "/api/ai/voice-clone/upload";
}

bool isJsonType(const std::string& contentType) {
  std::string t = lower(trim(contentType.substr(0, contentType.find(';'))));
  return t == "application/json";
}

}  // namespace

std::optional<Reply> Service::refuseForeign(const Request& req, const std::vector<std::string>& seg) {
  if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return std::nullopt;
  const std::string origin = req.header("origin");
  if (!origin.empty() && !isAppOrigin(origin)) return jsonError(403, "origin_not_allowed", "不允许的来源");
  // A page can post text or a form to any address without asking first; JSON it cannot.
  if (seg[0] == "api" && !isUploadPath(req.path) && !req.body.empty() && !isJsonType(req.header("content-type")))
    return jsonError(415, "unsupported_media_type", "请求内容必须是 JSON");
  return std::nullopt;
}

Reply Service::route(const Request& req) {
  const auto seg = splitPath(req.path);
  if (seg.empty()) return notFound();
  if (req.method == "GET" && req.path == "/api/health")
    return ok({{"ok", true}, {"service", "mivo-account-service"}, {"testControl", config_.testControl},
               {"devSession", config_.devSession}});
  if (seg[0] == "media" && seg.size() == 2 && (req.method == "GET" || req.method == "HEAD")) return serveMedia(req, seg[1]);
  if (auto refused = refuseForeign(req, seg)) return *refused;
  if (seg[0] == "__control") return routeControl(req, seg);
  if (seg[0] == "relay") return routeRelay(req, seg);
  if (seg[0] != "api") return notFound();

  Caller caller;
  std::string token = bearer(req);
  caller.account = accountByToken(token, &caller.tokenHash);
  if (!token.empty()) caller.subject = "t:" + sha256Hex(token);
  bool cutOff = false;
  Reply reply;
  if (auto f = applyFault(caller.subject, req, &cutOff)) return *f;
  if (seg.size() >= 2 && seg[1] == "auth") {
    reply = routeAuth(req, seg);
  } else {
    if (!caller.account) return jsonError(401, "unauthorized", "登录已失效，请重新登录");
    if (caller.account->disabled) return jsonError(403, "user_disabled", "账号已被停用，请联系管理员");
    caller.owner = caller.account->id;
    reply = routeAi(req, seg, caller);
  }
  reply.cutOff = reply.cutOff || cutOff;
  return reply;
}


}  // namespace mivo::account
