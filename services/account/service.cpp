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


// Expects the name in lower case, as the map stores it. An absent header and an empty one both
// give "".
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

// The pattern is anchored at both ends, so only a port of one to five digits may follow the host.
// A host that merely begins with localhost is refused, and so is an origin with a path.
bool isAppOrigin(const std::string& origin) {
  static const std::regex loopback(R"(^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d{1,5})?$)");
  return origin == "mivo://app" || std::regex_match(origin, loopback);
}

void logLine(const std::string& text) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  // A line that could not be written (a full disk under the log) must not silence the next ones.
  std::cerr.clear();
  std::cerr << "[" << isoTime(nowMs()) << "] " << text << std::endl;
}

// ---------------------------------------------------------------------------

Service::Service(Config config) : config_(std::move(config)) {
  // The folders must exist before the database is opened inside them. Folders that are already
  // there are left alone.
  fs::create_directories(config_.dataDir);
  mediaDir_ = (fs::path(config_.dataDir) / "media").string();
  fs::create_directories(mediaDir_);
  db_ = std::make_unique<Db>((fs::path(config_.dataDir) / "account.sqlite3").string());
  // These statements run at every start and leave an existing table as it is. A column added to
  // one of them therefore reaches older data folders only through a step like ensureColumn below.
  db_->exec(R"(CREATE TABLE IF NOT EXISTS accounts (
    id TEXT PRIMARY KEY, account TEXT UNIQUE NOT NULL, password TEXT NOT NULL,
    balance INTEGER NOT NULL DEFAULT 0, disabled INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL))");
  db_->exec(R"(CREATE TABLE IF NOT EXISTS tokens (
    hash TEXT PRIMARY KEY, account_id TEXT NOT NULL, expires_at INTEGER NOT NULL, created_at INTEGER NOT NULL))");
  db_->exec("CREATE INDEX IF NOT EXISTS tokens_account ON tokens(account_id)");
  // The account is the key, so it has at most one reset code at a time.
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
    runs INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
    space_wait_since INTEGER))");
  // Enforces idempotency in the database: a second op with the same owner and request id is
  // rejected, even if two requests race. Ops without a request id are outside the index, so an
  // owner can have any number of them.
  db_->exec("CREATE UNIQUE INDEX IF NOT EXISTS ops_request ON ops(owner, request_id) WHERE request_id IS NOT NULL");
  // When a task began to wait for space for its media: its wait counts from then across restarts.
  // Data folders of earlier runs get the column; where the disk is too full for that, the wait
  // counts in memory until a start that can add it.
  std::string why;
  spaceWaitsKept_ = db_->ensureColumn("ops", "space_wait_since", "INTEGER", &why);
  if (!spaceWaitsKept_) logLine("waits for space count from this run's first wait only: " + why);
  createArrivalTable();
  db_->exec(R"(CREATE TABLE IF NOT EXISTS media (
    id TEXT PRIMARY KEY, owner TEXT NOT NULL, mime TEXT NOT NULL, size INTEGER NOT NULL, name TEXT,
    created_at INTEGER NOT NULL))");
  // The three-part key keeps one chosen route for an account, model and kind.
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
  if (db_->full())
    logLine("disk full: no space left in " + config_.dataDir +
            "; starting read-only: saved data is served, every write answers 507 disk_full until there is space");
  // Filled before the constructor ends. Keys are compared as hashes in relayCall and
  // mayReadLargeBody.
  for (const auto& k : config_.relayKeys) relayKeyHashes_.push_back(sha256Hex(k));
  // Made from a random password that is not kept.
  dummyPasswordHash_ = hashPassword(randomHex(16));

  // The order of the calls from here on is the order of matching, since find_route takes the first
  // route that fits. Wildcard routes therefore come after the specific ones they would hide.
  add_route({"GET", "/api/health", kSmallBody, AuthRule::open, false, [this](RouteCall&) {
    return ok({{"ok", true}, {"service", "mivo-account-service"}, {"testControl", config_.testControl},
               {"devSession", config_.devSession}, {"readOnly", db_->full()}});
  }});
  // Methods are compared exactly, so HEAD needs an entry of its own next to GET.
  for (const char* method : {"GET", "HEAD"})
    add_route({method, "/media/:id", kSmallBody, AuthRule::open, false,
               [this](RouteCall& c) { return serveMedia(c.req, c.seg[1]); }});
  add_control_routes();
  add_relay_routes();
  add_auth_routes();
  add_point_routes();
  add_model_routes();
  add_media_routes();
  add_generation_routes();
  // Anything else under /api: not found, once the caller has been checked. They take no body.
  add_route({"", "/api/auth/*", 0, AuthRule::guest, false, [](RouteCall&) { return notFound(); }});
  // Has to stay last: it fits any method and path under /api. Before the auth wildcard, it would
  // demand an account on unknown sign-in paths too. A caller who is not signed in gets a 401 for
  // an unknown path here, not a 404.
  add_route({"", "/api/*", 0, AuthRule::account, false, [](RouteCall&) { return notFound(); }});
}

// Workers use this object's members, so they are stopped before any member is destroyed.
Service::~Service() { stopWorkers(); }

// Uses the same lookup as the dispatch, so the limit belongs to the route that will handle the
// request.
size_t Service::bodyLimit(const std::string& method, const std::string& path) const {
  const Route* r = find_route(method, splitPath(path));
  return r ? r->body_limit : 0;
}

bool Service::mayReadLargeBody(const std::string& method, const std::string& path, const std::string& authorization) {
  // A request holding just this header lets bearer read the token the same way as in the dispatch.
  Request head;
  head.headers["authorization"] = authorization;
  const std::string token = bearer(head);
  if (token.empty()) return false;
  const Route* r = find_route(method, splitPath(path));
  // Relay routes need a known relay key; any other path, even one without a route, needs a token
  // that belongs to an account. This only decides whether the body is read: route checks the
  // caller again, including whether the account is disabled.
  if (!r || r->auth != AuthRule::relay_key) return accountByToken(token, nullptr).has_value();
  std::lock_guard<std::mutex> lock(control_.mutex);
  return std::find(relayKeyHashes_.begin(), relayKeyHashes_.end(), sha256Hex(token)) != relayKeyHashes_.end();
}

// ---------------------------------------------------------------------------
// Dispatch

Reply Service::handle(const Request& req) {
  ++handling_;
  // Lowers the count on every way out, whether by return or by exception. waitAnswers depends on
  // it coming back to zero.
  struct Done {
    std::atomic<int>& n;
    ~Done() { --n; }
  } done{handling_};
  try {
    return route(req);
  } catch (const DiskFull& e) {
    // Handled ahead of the general case, so that a full disk gets its own answer and not a 500.
    logLine(std::string("disk full: ") + req.method + " " + req.path + " not saved: " + e.what());
    return diskFull();
  } catch (const std::exception& e) {
    logLine(std::string("request failed: ") + req.method + " " + req.path + ": " + e.what());
    // The exception's text goes to the log only; the client gets a general message.
    return jsonError(500, "internal_error", "服务内部错误");
  }
}

namespace {

bool isJsonType(const std::string& contentType) {
  // Parameters are cut off first, so "application/json; charset=utf-8" counts as JSON. Without a
  // semicolon, substr takes the whole value.
  std::string t = lower(trim(contentType.substr(0, contentType.find(';'))));
  return t == "application/json";
}

bool pattern_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& seg) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "*" && i + 1 == pattern.size()) return true;
    if (i >= seg.size() || (pattern[i] != seg[i] && pattern[i][0] != ':')) return false;
  }
  return pattern.size() == seg.size();
}

}  // namespace

void Service::add_route(Route route) { routes_.push_back(std::move(route)); }

const Service::Route* Service::find_route(const std::string& method, const std::vector<std::string>& seg) const {
  // The pointer returned leads into routes_, so it holds only while no route is added; the table
  // has to be complete before requests are served.
  for (const auto& r : routes_)
    if ((r.method.empty() || r.method == method) && pattern_matches(splitPath(r.pattern), seg)) return &r;
  return nullptr;
}

std::optional<Reply> Service::refuseForeign(const Request& req, const std::vector<std::string>& seg, const Route* route) {
  // These methods are taken as reading only, so a route that changes state must not be registered
  // under GET, or it would skip the origin check.
  if (req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS") return std::nullopt;
  const std::string origin = req.header("origin");
  // A request without an Origin header passes this check; only an origin that is present and
  // foreign is refused.
  if (!origin.empty() && !isAppOrigin(origin)) return jsonError(403, "origin_not_allowed", "不允许的来源");
  // A page can post text or a form to any address without asking first; JSON it cannot. A file
  // body needs a bearer token, which no foreign page can send without the preflight that it is refused.
  if (seg[0] == "api" && !(route && route->file_body) && !req.body.empty() && !isJsonType(req.header("content-type")))
    return jsonError(415, "unsupported_media_type", "请求内容必须是 JSON");
  return std::nullopt;
}

Reply Service::route(const Request& req) {
  const auto seg = splitPath(req.path);
  // Also guarantees a first segment, which refuseForeign reads without checking.
  if (seg.empty()) return notFound();
  const Route* r = find_route(req.method, seg);
  if (!r || r->auth != AuthRule::open)
    if (auto refused = refuseForeign(req, seg, r)) return *refused;
  if (!r) return notFound();
  Caller caller;
  // The call holds references to locals of this function, so a handler must not keep it after it
  // returns.
  RouteCall call{req, seg, caller};
  if (r->auth == AuthRule::open) return r->handler(call);
  // Relay routes leave here because relayCall does its own key check and fault handling.
  if (r->auth == AuthRule::relay_key) return relayCall(*r, call);
  // With test control off, these routes look as if they did not exist.
  if (r->auth == AuthRule::test_control) return config_.testControl ? r->handler(call) : notFound();

  std::string token = bearer(req);
  caller.account = accountByToken(token, &caller.tokenHash);
  // Set even when the token belongs to no account, so faults can be matched for such callers too.
  // Without a token the subject stays empty.
  if (!token.empty()) caller.subject = "t:" + sha256Hex(token);
  bool cutOff = false;
  // Taken once and handed on to applyFault below, so one request does not use up two faults.
  auto fault = takeFault(caller.subject, req);
  // Test control: a request still on its way ("delay") or lost on it ("drop") is not noted yet.
  if (fault && fault->action == "drop") {
    Reply dropped;
    dropped.cutOff = true;
    return dropped;
  }
  if (fault && fault->action == "delay") {
    holdAnswer(caller.subject, fault->holdMs);
    // The delay has been served, so the fault is cleared to keep applyFault from acting on it
    // again.
    fault.reset();
  }
  if (r->notes_arrival)
    if (auto refused = noteArrival(caller, req)) return *refused;
  // Gathers the early answers (a fault, 401, 403) and the handler's own into one reply, so that
  // settleArrival sees whichever it was.
  Reply reply = [&] {
    if (auto f = applyFault(fault, caller.subject, &cutOff)) return *f;
    // Guest routes skip this block, so their handlers run with an empty owner and perhaps no
    // account.
    if (r->auth == AuthRule::account) {
      if (!caller.account) return jsonError(401, "unauthorized", "登录已失效，请重新登录");
      if (caller.account->disabled) return jsonError(403, "user_disabled", "账号已被停用，请联系管理员");
      caller.owner = caller.account->id;
    }
    return r->handler(call);
  }();
  reply.cutOff = reply.cutOff || cutOff;
  if (r->notes_arrival) settleArrival(caller, req, reply);
  return reply;
}

}  // namespace mivo::account
