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

namespace fs = std::filesystem;

namespace mivo::account {
namespace {

constexpr int64_t kTokenLifetimeMs = 30LL * 24 * 3600 * 1000;
constexpr int64_t kResetCodeLifetimeMs = 15LL * 60 * 1000;
constexpr int kResetCodeMaxTries = 5;
// Attempt limits per account and per client (peer address), in sliding windows.
constexpr int64_t kAttemptWindowMs = 15LL * 60 * 1000;
constexpr size_t kSignInFailuresPerAccount = 10;
constexpr size_t kSignInFailuresPerClient = 30;
constexpr size_t kResetRequestsPerAccount = 5;
constexpr size_t kResetRequestsPerClient = 20;
// Wrong codes per account over every code it was sent within the hour.
constexpr int64_t kResetFailureWindowMs = 60LL * 60 * 1000;
constexpr size_t kResetFailuresPerAccount = 10;
constexpr size_t kResetFailuresPerClient = 30;
constexpr int kSyncWaitMs = 110000;
constexpr size_t kMaxModelIdLength = 200;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string isoTime(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Percent-decoding that refuses malformed escapes and invalid UTF-8.
std::optional<std::string> uriDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
        return std::nullopt;
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  // Header values must be UTF-8 text without NUL.
  for (size_t i = 0; i < out.size();) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    int n = 0;
    if (c == 0) return std::nullopt;
    if (c < 0x80) n = 0;
    else if ((c >> 5) == 6) n = 1;
    else if ((c >> 4) == 14) n = 2;
    else if ((c >> 3) == 30) n = 3;
    else return std::nullopt;
    if (i + n >= out.size() && n > 0) return std::nullopt;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(out[i + k]) >> 6) != 2) return std::nullopt;
    i += n + 1;
  }
  return out;
}

// Copying or writing a value recurses once per level, so deep nesting is refused.
constexpr int kMaxJsonDepth = 100;

bool nestingWithin(const std::string& text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<json> parseJsonObject(const std::string& body) {
  if (!nestingWithin(body, kMaxJsonDepth)) return std::nullopt;
  auto j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> num(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    try {
      size_t pos = 0;
      double v = std::stod(it->get<std::string>(), &pos);
      if (std::isfinite(v)) return v;
    } catch (...) {
    }
  }
  return std::nullopt;
}

Reply badRequest(const std::string& code, const std::string& message) { return jsonError(400, code, message); }
Reply notFound() { return jsonError(404, "not_found", "没有这个接口"); }

Reply ok(json body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

std::string bearer(const Request& req) {
  auto h = req.header("authorization");
  if (h.size() > 7 && lower(h.substr(0, 7)) == "bearer ") return trim(h.substr(7));
  return {};
}

bool parseSize(const std::string& s, int* w, int* h) {
  int a = 0, b = 0;
  char x = 0;
  if (std::sscanf(s.c_str(), "%d%c%d", &a, &x, &b) != 3 || (x != 'x' && x != 'X' && x != '*')) return false;
  if (a < 16 || b < 16 || a > 4096 || b > 4096) return false;
  *w = a;
  *h = b;
  return true;
}

bool isTerminal(const std::string& status) { return status == "succeeded" || status == "failed"; }

// The length of a video request: what is charged is what is made.
double videoSeconds(const json& r) {
  return std::clamp(num(r, "duration").value_or(num(r, "seconds").value_or(5)), 1.0, 30.0);
}

// A flag of a request body; anything but a boolean counts as absent.
bool flag(const json& r, const char* key, bool fallback) {
  auto it = r.find(key);
  return it != r.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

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
// Attempt limits and password hashing

int64_t Service::limitWait(const std::string& key, size_t max, int64_t windowMs) {
  std::lock_guard<std::mutex> lock(limitMutex_);
  const int64_t now = nowMs();
  if (attempts_.size() > 20000) {
    // Forgets keys whose attempts all lie outside the longest window.
    for (auto it = attempts_.begin(); it != attempts_.end();)
      it = it->second.empty() || it->second.back() <= now - kResetFailureWindowMs ? attempts_.erase(it) : std::next(it);
  }
  auto it = attempts_.find(key);
  if (it == attempts_.end()) return 0;
  auto& hits = it->second;
  while (!hits.empty() && hits.front() <= now - windowMs) hits.pop_front();
  if (hits.size() < max) return 0;
  return hits[hits.size() - max] + windowMs - now;
}

void Service::countAttempt(const std::string& key) {
  std::lock_guard<std::mutex> lock(limitMutex_);
  auto& hits = attempts_[key];
  hits.push_back(nowMs());
  if (hits.size() > 256) hits.pop_front();
}

void Service::forgetAttempts(const std::string& key) {
  std::lock_guard<std::mutex> lock(limitMutex_);
  attempts_.erase(key);
}

namespace {

Reply tooManyAttempts(int64_t waitMs) {
  int64_t minutes = std::max<int64_t>(1, (waitMs + 59999) / 60000);
  Reply r = jsonError(429, "too_many_attempts", "尝试次数过多，请 " + std::to_string(minutes) + " 分钟后再试");
  r.body["retryAfterMs"] = waitMs;
  r.headers["Retry-After"] = std::to_string((waitMs + 999) / 1000);
  r.headers["x-mivo-retry-after-ms"] = std::to_string(waitMs);
  return r;
}

}  // namespace

namespace {

// Holds one of a bounded number of hashing slots while it lives; first come, first served.
class HashSlot {
 public:
  HashSlot(std::mutex& m, std::condition_variable& cv, uint64_t& issued, uint64_t& done)
      : m_(m), cv_(cv), done_(done) {
    static const uint64_t slots = std::max(2u, std::thread::hardware_concurrency());
    std::unique_lock<std::mutex> lock(m_);
    const uint64_t ticket = issued++;
    cv_.wait(lock, [&] { return ticket < done_ + slots; });
  }
  ~HashSlot() {
    {
      std::lock_guard<std::mutex> lock(m_);
      ++done_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex& m_;
  std::condition_variable& cv_;
  uint64_t& done_;
};

}  // namespace

std::string Service::hashPasswordBounded(const std::string& password) {
  HashSlot slot(hashMutex_, hashCv_, hashTickets_, hashesDone_);
  return hashPassword(password);
}

bool Service::verifyPasswordBounded(const std::string& password, const std::string& stored) {
  HashSlot slot(hashMutex_, hashCv_, hashTickets_, hashesDone_);
  return verifyPassword(password, stored);
}

// ---------------------------------------------------------------------------
// Accounts

std::optional<Service::Account> Service::accountById(const std::string& id) {
  auto row = db_->one("SELECT id, account, balance, disabled FROM accounts WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return Account{asText((*row)[0]), asText((*row)[1]), asInt((*row)[2]), asInt((*row)[3]) != 0};
}

std::optional<Service::Account> Service::accountByName(const std::string& name) {
  auto row = db_->one("SELECT id FROM accounts WHERE account = ?", {normalizeAccountName(name)});
  if (!row) return std::nullopt;
  return accountById(asText((*row)[0]));
}

std::optional<Service::Account> Service::accountByToken(const std::string& token, std::string* tokenHash) {
  if (token.empty() || token.size() > 512) return std::nullopt;
  std::string h = sha256Hex(token);
  if (tokenHash) *tokenHash = h;
  auto row = db_->one("SELECT account_id FROM tokens WHERE hash = ? AND expires_at > ?", {h, nowMs()});
  if (!row) return std::nullopt;
  return accountById(asText((*row)[0]));
}

std::string Service::issueToken(const std::string& accountId) {
  std::string token = randomHex(32);
  db_->exec("INSERT INTO tokens (hash, account_id, expires_at, created_at) VALUES (?, ?, ?, ?)",
            {sha256Hex(token), accountId, nowMs() + kTokenLifetimeMs, nowMs()});
  return token;
}

json Service::sessionAnswer(const Account& a, const std::string& token) {
  json user = {{"id", a.id}, {"account", a.account}};
  if (a.account.find('@') == std::string::npos) user["phone"] = a.account;
  else user["email"] = a.account;
  json out = {{"ok", true}, {"user", user}, {"starBalance", a.balance}};
  if (!token.empty()) out["token"] = token;
  return out;
}

std::string Service::grantPoints(const std::string& name, int64_t points, int64_t* balanceOut) {
  auto acc = accountByName(name);
  if (!acc) return "no such account";
  if (points <= 0 || points > 100000000) return "points must be a positive whole number";
  int64_t balance = db_->transaction([&] {
    auto row = db_->one("SELECT balance FROM accounts WHERE id = ?", {acc->id});
    int64_t b = asInt((*row)[0]) + points;
    db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {b, acc->id});
    db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
              "(?, ?, 'grant', ?, ?, NULL, ?)",
              {"tx_" + randomHex(10), acc->id, points, b, nowMs()});
    return b;
  });
  if (balanceOut) *balanceOut = balance;
  return {};
}

Reply Service::routeAuth(const Request& req, const std::vector<std::string>& seg) {
  const std::string sub = seg.size() >= 3 ? seg[2] : "";
  auto bodyObject = [&]() -> std::optional<json> { return parseJsonObject(req.body); };
  auto invalidBody = [] { return badRequest("invalid_request_body", "请求内容不是有效的 JSON 对象"); };

  if (req.method == "POST" && (sub == "register" || sub == "login") && seg.size() == 3) {
    auto body = bodyObject();
    if (!body) return invalidBody();
    if (!(*body)["account"].is_string() || !(*body)["password"].is_string())
      return badRequest("invalid_request_body", "请填写账号和密码");
    std::string name = normalizeAccountName((*body)["account"].get<std::string>());
    std::string password = (*body)["password"].get<std::string>();
    if (sub == "login" && (name.size() > kMaxAccountNameLength || password.size() > 1024))
      return jsonError(401, "invalid_credentials", "账号或密码不正确");
    if (sub == "register") {
      if (!isValidAccountName(name)) return badRequest("account_must_be_phone_or_email", "请输入正确的手机号或邮箱");
      if (password.size() < 6) return badRequest("password_too_short", "密码至少 6 位");
      if (password.size() > 1024) return badRequest("password_too_long", "密码过长");
      std::string hash = hashPasswordBounded(password);
      std::string id = "u_" + randomHex(8);
      bool created = db_->transaction([&] {
        if (db_->one("SELECT 1 FROM accounts WHERE account = ?", {name})) return false;
        db_->exec("INSERT INTO accounts (id, account, password, balance, created_at) VALUES (?, ?, ?, ?, ?)",
                  {id, name, hash, config_.signUpGrant, nowMs()});
        if (config_.signUpGrant > 0)
          db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
                    "(?, ?, 'grant', ?, ?, NULL, ?)",
                    {"tx_" + randomHex(10), id, config_.signUpGrant, config_.signUpGrant, nowMs()});
        return true;
      });
      if (!created) return jsonError(409, "account_exists", "该账号已注册，请直接登录");
      logLine("account registered: " + id);
      return ok(sessionAnswer(*accountById(id), issueToken(id)));
    }
    const std::string accountKey = "sign-in:" + name, clientKey = "sign-in@" + req.remoteAddr;
    if (int64_t wait = std::max(limitWait(accountKey, kSignInFailuresPerAccount, kAttemptWindowMs),
                                limitWait(clientKey, kSignInFailuresPerClient, kAttemptWindowMs)))
      return tooManyAttempts(wait);
    auto row = db_->one("SELECT id, password FROM accounts WHERE account = ?", {name});
    // An unknown account costs one hash too, so the answer tells nothing by its time.
    bool verified = verifyPasswordBounded(password, row ? asText((*row)[1]) : dummyPasswordHash_) && row;
    if (!verified) {
      countAttempt(accountKey);
      countAttempt(clientKey);
      return jsonError(401, "invalid_credentials", "账号或密码不正确");
    }
    forgetAttempts(accountKey);
    auto acc = accountById(asText((*row)[0]));
    if (acc->disabled) return jsonError(403, "user_disabled", "账号已被停用，请联系管理员");
    return ok(sessionAnswer(*acc, issueToken(acc->id)));
  }
  if (req.method == "GET" && sub == "me" && seg.size() == 3) {
    auto acc = accountByToken(bearer(req), nullptr);
    if (!acc) return jsonError(401, "unauthorized", "登录已失效，请重新登录");
    if (acc->disabled) return jsonError(403, "user_disabled", "账号已被停用，请联系管理员");
    return ok(sessionAnswer(*acc, ""));
  }
  if (req.method == "GET" && sub == "dev-session" && seg.size() == 3) {
    if (!config_.devSession) return notFound();
    const std::string devName = "dev@mivo.local";
    auto acc = accountByName(devName);
    if (!acc) {
      std::string id = "u_" + randomHex(8);
      db_->transaction([&] {
        db_->exec("INSERT INTO accounts (id, account, password, balance, created_at) VALUES (?, ?, ?, ?, ?)",
                  {id, devName, hashPasswordBounded(randomHex(16)), config_.signUpGrant, nowMs()});
        db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
                  "(?, ?, 'grant', ?, ?, NULL, ?)",
                  {"tx_" + randomHex(10), id, config_.signUpGrant, config_.signUpGrant, nowMs()});
      });
      acc = accountById(id);
    }
    return ok(sessionAnswer(*acc, issueToken(acc->id)));
  }
  if (req.method == "POST" && sub == "password" && seg.size() == 5 && seg[3] == "reset" && seg[4] == "request") {
    auto body = bodyObject();
    if (!body) return invalidBody();
    if (!(*body)["account"].is_string()) return badRequest("invalid_request_body", "请填写账号");
    std::string name = normalizeAccountName((*body)["account"].get<std::string>());
    if (!isValidAccountName(name)) return badRequest("account_must_be_phone_or_email", "请输入正确的手机号或邮箱");
    // Counted for unknown accounts too: the same answer whether or not the account exists.
    const std::string accountKey = "reset:" + name, clientKey = "reset@" + req.remoteAddr;
    if (int64_t wait = std::max(limitWait(accountKey, kResetRequestsPerAccount, kAttemptWindowMs),
                                limitWait(clientKey, kResetRequestsPerClient, kAttemptWindowMs)))
      return tooManyAttempts(wait);
    countAttempt(accountKey);
    countAttempt(clientKey);
    if (auto acc = accountByName(name)) {
      std::string code = randomDigits(8);
      db_->exec("INSERT OR REPLACE INTO reset_codes (account_id, code_hash, expires_at, tries) VALUES (?, ?, ?, 0)",
                {acc->id, sha256Hex(acc->id + ":" + code), nowMs() + kResetCodeLifetimeMs});
      logLine("password reset code for " + name + ": " + code + " (valid 15 minutes)");
      if (config_.testControl) {
        std::lock_guard<std::mutex> lock(controlMutex_);
        lastResetCodes_[name] = code;
      }
    }
    return ok({{"ok", true}});
  }
  if (req.method == "POST" && sub == "password" && seg.size() == 5 && seg[3] == "reset" && seg[4] == "complete") {
    auto body = bodyObject();
    if (!body) return invalidBody();
    if (!(*body)["account"].is_string() || !(*body)["code"].is_string() || !(*body)["newPassword"].is_string())
      return badRequest("invalid_request_body", "请填写账号、重置码和新密码");
    std::string name = normalizeAccountName((*body)["account"].get<std::string>());
    std::string code = trim((*body)["code"].get<std::string>());
    std::string password = (*body)["newPassword"].get<std::string>();
    if (password.size() < 6) return badRequest("password_too_short", "密码至少 6 位");
    if (password.size() > 1024) return badRequest("password_too_long", "密码过长");
    if (name.size() > kMaxAccountNameLength) return badRequest("invalid_or_expired_reset_code", "重置码无效或已过期");
    // Wrong codes count per account over every code sent to it, and per client.
    const std::string accountKey = "reset-code:" + name, clientKey = "reset-code@" + req.remoteAddr;
    if (int64_t wait = std::max(limitWait(accountKey, kResetFailuresPerAccount, kResetFailureWindowMs),
                                limitWait(clientKey, kResetFailuresPerClient, kResetFailureWindowMs)))
      return tooManyAttempts(wait);
    auto acc = accountByName(name);
    if (!acc) {
      countAttempt(accountKey);
      countAttempt(clientKey);
      return badRequest("invalid_or_expired_reset_code", "重置码无效或已过期");
    }
    // The code is taken in the transaction; the new password is hashed after it.
    std::string outcome = db_->transaction([&]() -> std::string {
      auto row = db_->one("SELECT code_hash, expires_at, tries FROM reset_codes WHERE account_id = ?", {acc->id});
      if (!row || asInt((*row)[1]) <= nowMs()) return "invalid_or_expired_reset_code";
      if (asInt((*row)[2]) >= kResetCodeMaxTries) return "reset_code_locked";
      if (!constantTimeEquals(asText((*row)[0]), sha256Hex(acc->id + ":" + code))) {
        db_->exec("UPDATE reset_codes SET tries = tries + 1 WHERE account_id = ?", {acc->id});
        return asInt((*row)[2]) + 1 >= kResetCodeMaxTries ? "reset_code_locked" : "invalid_or_expired_reset_code";
      }
      db_->exec("DELETE FROM reset_codes WHERE account_id = ?", {acc->id});
      return "";
    });
    if (!outcome.empty()) {
      countAttempt(accountKey);
      countAttempt(clientKey);
      if (outcome == "reset_code_locked") return badRequest(outcome, "错误次数过多，请重新提交找回申请");
      return badRequest(outcome, "重置码无效或已过期");
    }
    std::string hash = hashPasswordBounded(password);
    db_->transaction([&] {
      db_->exec("UPDATE accounts SET password = ? WHERE id = ?", {hash, acc->id});
      db_->exec("DELETE FROM tokens WHERE account_id = ?", {acc->id});
    });
    logLine("password reset completed for " + acc->id);
    return ok({{"ok", true}});
  }
  if (req.method == "POST" && sub == "password" && seg.size() == 4 && seg[3] == "change") {
    auto acc = accountByToken(bearer(req), nullptr);
    if (!acc) return jsonError(401, "unauthorized", "登录已失效，请重新登录");
    auto body = bodyObject();
    if (!body) return invalidBody();
    if (!(*body)["currentPassword"].is_string() || !(*body)["newPassword"].is_string())
      return badRequest("invalid_request_body", "请填写当前密码和新密码");
    std::string current = (*body)["currentPassword"].get<std::string>();
    std::string next = (*body)["newPassword"].get<std::string>();
    auto row = db_->one("SELECT password FROM accounts WHERE id = ?", {acc->id});
    if (!verifyPasswordBounded(current, asText((*row)[0]))) return badRequest("invalid_current_password", "当前密码不正确");
    if (next.size() < 6) return badRequest("password_too_short", "密码至少 6 位");
    if (next.size() > 1024) return badRequest("password_too_long", "密码过长");
    if (next == current) return badRequest("password_must_change", "新密码不能与原密码相同");
    std::string hash = hashPasswordBounded(next);
    db_->transaction([&] {
      db_->exec("UPDATE accounts SET password = ? WHERE id = ?", {hash, acc->id});
      db_->exec("DELETE FROM tokens WHERE account_id = ?", {acc->id});
    });
    return ok({{"ok", true}});
  }
  return notFound();
}

// ---------------------------------------------------------------------------
// Test control state

std::optional<Service::Fault> Service::takeFault(const std::string& subject, const Request& req) {
  if (!config_.testControl || subject.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(controlMutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->subject != subject) continue;
    if (!it->method.empty() && it->method != req.method) continue;
    if (!it->path.empty() && !startsWith(req.path, it->path)) continue;
    Fault f = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void Service::holdAnswer(const std::string& subject, int64_t ms) {
  std::unique_lock<std::mutex> lock(controlMutex_);
  uint64_t gen = releaseGeneration_;
  controlCv_.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>(ms, 0, 600000)),
                      [&] { return releaseGeneration_ != gen; });
}

json Service::variants(const std::string& subject) {
  if (!config_.testControl) return json::object();
  std::lock_guard<std::mutex> lock(controlMutex_);
  auto it = variants_.find(subject);
  return it == variants_.end() ? json::object() : it->second;
}

std::optional<std::string> Service::nextScriptedReply(const std::string& subject) {
  if (!config_.testControl) return std::nullopt;
  std::lock_guard<std::mutex> lock(controlMutex_);
  auto it = scripts_.find(subject);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  std::string r = it->second.front();
  it->second.pop_front();
  return r;
}

// ---------------------------------------------------------------------------
// Prices and routes

int64_t Service::price(const std::string& kind, const std::string& model, const json& request) {
  const json& r = request.is_object() ? request : json::object();
  const std::string m = lower(model);
  if (kind == "chat") return 1;
  if (kind == "image" || kind == "imageEdit") {
    int n = static_cast<int>(std::clamp(std::lround(num(r, "n").value_or(1)), 1L, 4L));
    int each = startsWith(m, "mj-") ? 8 : m.find("pro") != std::string::npos ? 12 : 6;
    return static_cast<int64_t>(n) * each;
  }
  if (kind == "video") {
    double d = videoSeconds(r);
    bool sound = flag(r, "generate_audio", false);
    return static_cast<int64_t>(std::lround(d * 10 + (sound ? d * 2 : 0)));
  }
  if (kind == "audioSpeech") {
    size_t chars = str(r, "input").size() / 3 + 1;
    return 2 + static_cast<int64_t>(chars / 100);
  }
  if (kind == "sunoMusic") return str(r, "action") == "stems" ? 10 : 20;
  if (kind == "voiceClone") return 50;
  return 0;
}

namespace {
const std::set<std::string> kEndpointKinds = {"chat", "image", "imageEdit", "video", "audioSpeech", "sunoMusic"};
}

json Service::routesFor(const std::string& model, const std::string& kind, const std::string& accountId) {
  json primaryCaps = json::object(), backupCaps = json::object(), internalCaps = json::object();
  if (kind == "video") {
    primaryCaps = {{"videoReference", true},
                   {"audioReference", false},
                   {"firstFrame", true},
                   {"lastFrame", true},
                   {"multiReference", true},
                   {"generateAudio", true},
                   {"generateAudioModes", {true, false}},
                   {"defaultGenerateAudio", false},
                   {"generationModerationStrategies", {"default", "skip"}},
                   {"assetCertification", true},
                   {"assetModerationStrategies", {"default", "skip"}}};
    backupCaps = {{"videoReference", false}, {"audioReference", false},   {"firstFrame", true},
                  {"lastFrame", false},      {"multiReference", false},   {"generateAudio", false},
                  {"generateAudioModes", {false}}, {"generationModerationStrategies", {"default"}},
                  {"assetCertification", false}};
    internalCaps = primaryCaps;
  } else if (kind == "sunoMusic") {
    primaryCaps = {{"advancedActions", {"extend", "cover", "stems"}}};
    backupCaps = {{"advancedActions", {"extend"}}};
  }
  json routes = json::array({
      {{"id", "mivo-primary"}, {"name", "Mivo 主线路"}, {"provider", "Mivo"}, {"selectable", true},
       {"capabilities", primaryCaps}},
      {{"id", "mivo-backup"}, {"name", "Mivo 备用线路"}, {"provider", "Mivo Backup"}, {"selectable", true},
       {"capabilities", backupCaps}},
      {{"id", "mivo-reserve"}, {"name", "Mivo 保留线路"}, {"provider", "Mivo Reserve"}, {"selectable", false},
       {"capabilities", internalCaps}},
  });
  json preference = {{"mode", "default"}, {"routeId", "mivo-primary"}, {"source", "default"}};
  if (!accountId.empty()) {
    if (auto pinned = pinnedRoute(model, kind, accountId))
      preference = {{"mode", "pinned"}, {"routeId", *pinned}, {"source", "user"}};
  }
  return {{"productModelId", model}, {"endpointKind", kind}, {"routes", routes}, {"preference", preference}};
}

std::optional<std::string> Service::pinnedRoute(const std::string& model, const std::string& kind, const std::string& accountId) {
  // Pinned under the catalog id; a pin stored under the id itself (a request model id) still counts.
  for (const std::string& id : {catalogIdOf(model), model}) {
    auto row = db_->one("SELECT route_id FROM route_prefs WHERE account_id = ? AND model = ? AND kind = ?",
                        {accountId, id, kind});
    if (row) return asText((*row)[0]);
  }
  return std::nullopt;
}

std::string Service::selectedRoute(const std::string& model, const std::string& kind, const std::string& accountId) {
  return pinnedRoute(model, kind, accountId).value_or("mivo-primary");
}

// ---------------------------------------------------------------------------
// Media files

std::string Service::newMediaFile(const std::string& ext, std::string* pathOut) {
  std::string id = randomHex(16) + ext;
  *pathOut = (fs::path(mediaDir_) / id).string();
  return id;
}

std::string Service::storeMedia(const std::string& owner, const std::string& mime, const std::string& bytes,
                                const std::string& name) {
  std::string ext = mime == "image/png" ? ".png" : mime == "image/jpeg" ? ".jpg" : mime == "image/webp" ? ".webp"
                    : mime == "video/mp4" ? ".mp4" : mime == "audio/mpeg" ? ".mp3" : mime == "audio/wav" ? ".wav" : "";
  std::string path;
  std::string id = newMediaFile(ext, &path);
  std::string tmp = path + ".part";
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write media");
  }
  fs::rename(tmp, path);
  db_->exec("INSERT INTO media (id, owner, mime, size, name, created_at) VALUES (?, ?, ?, ?, ?, ?)",
            {id, owner, mime, static_cast<int64_t>(bytes.size()), name, nowMs()});
  return origin() + "/media/" + id;
}

std::optional<std::string> Service::ownMediaId(const std::string& url, const std::string& owner) {
  for (const std::string host : {"http://localhost:", "http://127.0.0.1:"}) {
    std::string prefix = host + std::to_string(config_.port) + "/media/";
    if (startsWith(url, prefix)) {
      std::string id = url.substr(prefix.size());
      auto q = id.find_first_of("?#");
      if (q != std::string::npos) id = id.substr(0, q);
      if (id.empty() || id.find('/') != std::string::npos || id.find("..") != std::string::npos) return std::nullopt;
      if (db_->one("SELECT 1 FROM media WHERE id = ? AND owner = ?", {id, owner})) return id;
    }
  }
  return std::nullopt;
}

namespace {

bool isServableMediaType(const std::string& contentType) {
  static const std::set<std::string> types = {
      "image/png",  "image/jpeg", "image/webp", "image/gif",  "image/avif", "image/bmp",       "video/mp4",
      "video/webm", "video/quicktime", "audio/mpeg", "audio/wav", "audio/x-wav", "audio/wave", "audio/mp4",
      "audio/x-m4a", "audio/aac", "audio/ogg", "audio/webm", "audio/flac"};
  return types.count(lower(trim(contentType.substr(0, contentType.find(';'))))) > 0;
}

}  // namespace

Reply Service::serveMedia(const Request& req, const std::string& id) {
  auto row = db_->one("SELECT mime FROM media WHERE id = ?", {id});
  if (!row || id.find('/') != std::string::npos) return jsonError(404, "media_not_found", "素材不存在");
  std::ifstream in(fs::path(mediaDir_) / id, std::ios::binary);
  if (!in) return jsonError(404, "media_not_found", "素材不存在");
  std::ostringstream ss;
  ss << in.rdbuf();
  Reply r;
  r.bytes = ss.str();
  r.contentType = asText((*row)[0]);
  r.headers["Cache-Control"] = "private, max-age=86400";
  // An <img> answer (no Origin) must not be reused for a CORS read; addCors varies the rest.
  if (!req.headers.count("origin")) r.headers["Vary"] = "Origin";
  // Never a page of this origin: media go out as media, anything else as a download.
  r.headers["X-Content-Type-Options"] = "nosniff";
  r.headers["Content-Security-Policy"] = "sandbox";
  if (!isServableMediaType(r.contentType)) {
    r.contentType = "application/octet-stream";
    r.headers["Content-Disposition"] = "attachment";
  }
  return r;
}

// ---------------------------------------------------------------------------
// Operations

namespace {
const char* kOpColumns =
    "id, owner, request_id, kind, model, request, status, progress, result, error_code, error_message, points, "
    "charge_id, balance_after, route_id, refunded, refund_reported, repeats, stuck";
}

std::optional<Service::Op> Service::loadOp(const std::string& id) {
  auto row = db_->one(std::string("SELECT ") + kOpColumns + " FROM ops WHERE id = ?", {id});
  if (!row) return std::nullopt;
  const auto& r = *row;
  Op op;
  op.id = asText(r[0]);
  op.owner = asText(r[1]);
  op.requestId = asText(r[2]);
  op.kind = asText(r[3]);
  op.model = asText(r[4]);
  op.request = json::parse(asText(r[5]), nullptr, false);
  op.status = asText(r[6]);
  op.progress = static_cast<int>(asInt(r[7]));
  op.result = std::holds_alternative<std::nullptr_t>(r[8]) ? json() : json::parse(asText(r[8]), nullptr, false);
  op.errorCode = asText(r[9]);
  op.errorMessage = asText(r[10]);
  op.points = asInt(r[11]);
  op.chargeId = asText(r[12]);
  op.balanceAfter = asInt(r[13]);
  op.routeId = asText(r[14]);
  op.refunded = asInt(r[15]) != 0;
  op.refundReported = asInt(r[16]) != 0;
  op.repeats = asInt(r[17]);
  op.stuck = asInt(r[18]) != 0;
  return op;
}

std::optional<Service::Op> Service::loadOpByRequest(const std::string& owner, const std::string& requestId) {
  auto row = db_->one("SELECT id FROM ops WHERE owner = ? AND request_id = ?", {owner, requestId});
  if (!row) return std::nullopt;
  return loadOp(asText((*row)[0]));
}

std::variant<Service::Op, Reply> Service::submit(const Caller& caller, Submit s, const Request& req, bool* repeated) {
  *repeated = false;
  if (s.requestId.size() > 200) return badRequest("invalid_request_id", "请求 ID 过长");
  const json v = variants(caller.subject);
  // Test control: how the work of this submission behaves.
  json control = json::object();
  if (auto f = takeFault(caller.subject + "#task", req)) {
    if (f->action == "fail") control["fail"] = {{"code", f->code.empty() ? "generation_failed" : f->code},
                                               {"message", f->message.empty() ? "生成失败" : f->message}};
  }
  if (v.contains("taskDelayMs") && v["taskDelayMs"].is_number()) control["delayMs"] = v["taskDelayMs"];
  // A video made (and reported) at another resolution than asked, as a relay may do.
  if (v.contains("videoResolution") && v["videoResolution"].is_string()) control["resolution"] = v["videoResolution"];
  bool stuck = v.value("stickTasks", false);
  // A chat is answered in its request: its messages (images inline) are not kept.
  if (s.kind == "chat") s.request = {{"model", s.model}, {"messages", s.request.value("messages", json::array()).size()}};
  s.request["_mivo"] = control;
  const std::string id = "task_" + randomHex(12);
  const int64_t now = nowMs();
  auto outcome = db_->transaction([&]() -> std::variant<std::string, Reply> {
    if (!s.requestId.empty()) {
      auto row = db_->one("SELECT id, kind, model FROM ops WHERE owner = ? AND request_id = ?", {caller.owner, s.requestId});
      if (row) {
        // The same id for another generation is not a repeat: it would answer the other task.
        if (asText((*row)[1]) != s.kind || asText((*row)[2]) != s.model)
          return jsonError(409, "request_id_conflict", "该请求 ID 已用于另一项生成任务，请重新提交");
        db_->exec("UPDATE ops SET repeats = repeats + 1 WHERE id = ?", {(*row)[0]});
        *repeated = true;
        return asText((*row)[0]);
      }
    }
    int64_t balanceAfter = 0;
    std::string chargeId;
    if (s.billed && caller.account) {
      auto row = db_->one("SELECT balance FROM accounts WHERE id = ?", {caller.account->id});
      int64_t balance = asInt((*row)[0]);
      if (balance < s.points) {
        Reply r = jsonError(402, "insufficient_star_balance", "星辰点不足");
        r.body["pointsBalance"] = balance;
        r.body["requiredPoints"] = s.points;
        return r;
      }
      balanceAfter = balance - s.points;
      chargeId = "charge_" + randomHex(10);
      db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {balanceAfter, caller.account->id});
      db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
                "(?, ?, 'consume', ?, ?, ?, ?)",
                {chargeId, caller.account->id, -s.points, balanceAfter, id, now});
    }
    db_->exec(std::string("INSERT INTO ops (id, owner, request_id, kind, model, request, status, points, charge_id, "
                          "balance_after, route_id, stuck, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'queued', "
                          "?, ?, ?, ?, ?, ?, ?)"),
              {id, caller.owner, s.requestId.empty() ? DbValue(nullptr) : DbValue(s.requestId), s.kind, s.model,
               s.request.dump(), s.billed ? s.points : 0, chargeId, balanceAfter, s.routeId,
               static_cast<int64_t>(stuck ? 1 : 0), now, now});
    return id;
  });
  if (auto r = std::get_if<Reply>(&outcome)) return *r;
  const std::string opId = std::get<std::string>(outcome);
  // Chats are answered in the request itself; everything else goes to the workers.
  if (!*repeated && !stuck && s.kind != "chat") enqueue(opId);
  return *loadOp(opId);
}

std::optional<Service::Op> Service::waitOp(const std::string& id, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto op = loadOp(id);
    if (!op || isTerminal(op->status)) return op;
    std::unique_lock<std::mutex> lock(queueMutex_);
    if (stopping_) return op;  // shutting down: the caller answers "still running"
    if (doneCv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline)
      return loadOp(id);
  }
}

void Service::enqueue(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(id);
  }
  queueCv_.notify_one();
}

void Service::sweepMedia() {
  std::set<std::string> known;
  for (auto& row : db_->query("SELECT id FROM media")) known.insert(asText(row[0]));
  size_t removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(mediaDir_, ec)) {
    if (!entry.is_regular_file(ec) || known.count(entry.path().filename().string())) continue;
    if (fs::remove(entry.path(), ec)) ++removed;
  }
  if (removed) logLine("removed " + std::to_string(removed) + " media files of interrupted work");
}

void Service::startWorkers() {
  sweepMedia();
  // Work that was queued or running when the service stopped is taken up again.
  for (auto& row : db_->query("SELECT id FROM ops WHERE status IN ('queued', 'processing') AND stuck = 0 ORDER BY "
                              "created_at"))
    enqueue(asText(row[0]));
  for (int i = 0; i < std::max(1, config_.workers); ++i) workers_.emplace_back([this] { workerLoop(); });
}

void Service::stopWorkers() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

bool Service::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  return doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return queue_.empty() && running_ == 0; });
}

void Service::workerLoop() {
  for (;;) {
    std::string id;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      id = queue_.front();
      queue_.pop_front();
      ++running_;
    }
    try {
      runOp(id);
    } catch (const std::exception& e) {
      logLine(std::string("task ") + id + " failed: " + e.what());
      try {
        finishOp(id, false, json(), "generation_failed", "生成失败");
      } catch (...) {
      }
    }
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      --running_;
    }
    doneCv_.notify_all();
  }
}

void Service::runOp(const std::string& id) {
  auto op = loadOp(id);
  if (!op || isTerminal(op->status) || op->stuck) return;
  db_->exec("UPDATE ops SET status = 'processing', runs = runs + 1, updated_at = ? WHERE id = ?", {nowMs(), id});
  op->status = "processing";
  const json control = op->request.value("_mivo", json::object());
  if (control.contains("delayMs")) {
    int64_t total = control["delayMs"].get<int64_t>();
    for (int64_t t = 0; t < total; t += 100) {
      {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (stopping_) return;  // taken up again after the restart
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      db_->exec("UPDATE ops SET progress = ? WHERE id = ?", {static_cast<int64_t>(5 + 80 * t / std::max<int64_t>(1, total)), id});
    }
  }
  if (control.contains("fail")) {
    finishOp(id, false, json(), control["fail"].value("code", "generation_failed"),
             control["fail"].value("message", "生成失败"));
    return;
  }
  json result;
  try {
    result = workOp(*op);
  } catch (const std::exception& e) {
    logLine("task " + id + " (" + op->kind + ") failed: " + e.what());
    finishOp(id, false, json(), "generation_failed", std::string("生成失败：") + e.what());
    return;
  }
  finishOp(id, true, result, "", "");
}

void Service::finishOp(const std::string& id, bool success, const json& result, const std::string& code,
                       const std::string& msg) {
  db_->transaction([&] {
    auto op = loadOp(id);
    if (!op || isTerminal(op->status)) return;
    if (success) {
      db_->exec("UPDATE ops SET status = 'succeeded', progress = 100, result = ?, updated_at = ? WHERE id = ?",
                {result.dump(), nowMs(), id});
    } else {
      db_->exec("UPDATE ops SET status = 'failed', error_code = ?, error_message = ?, updated_at = ? WHERE id = ?",
                {code, msg, nowMs(), id});
      refund(*op);
    }
  });
  doneCv_.notify_all();
}

void Service::refund(Op& op) {
  // Inside finishOp's transaction; a refund happens at most once per operation.
  if (op.refunded || op.points <= 0 || op.chargeId.empty()) return;
  auto acc = db_->one("SELECT account_id FROM transactions WHERE id = ?", {op.chargeId});
  if (!acc) return;
  std::string accountId = asText((*acc)[0]);
  auto row = db_->one("SELECT balance FROM accounts WHERE id = ?", {accountId});
  int64_t balance = asInt((*row)[0]) + op.points;
  db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {balance, accountId});
  db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
            "(?, ?, 'refund', ?, ?, ?, ?)",
            {"refund_" + randomHex(10), accountId, op.points, balance, op.id, nowMs()});
  db_->exec("UPDATE ops SET refunded = 1 WHERE id = ?", {op.id});
  op.refunded = true;
}

json Service::billingOf(const Op& op) {
  return {{"pointsConsumed", op.points},
          {"pointsBalance", op.balanceAfter},
          {"routeId", op.routeId},
          {"requestId", op.chargeId.empty() ? op.id : op.chargeId}};
}

void Service::decorate(json& body, Op& op) {
  if (op.chargeId.empty()) return;  // relays are never billed
  body["mivoBilling"] = billingOf(op);
  body["cost"] = static_cast<double>(op.points) / 100.0;
  if (!op.refunded) return;
  // A refunded task consumed nothing: its record reads as the ledger does.
  auto row = db_->one("SELECT balance_after FROM transactions WHERE op_id = ? AND type = 'refund'", {op.id});
  const int64_t balanceAfter = row ? asInt((*row)[0]) : op.balanceAfter;
  body["mivoBilling"]["pointsConsumed"] = 0;
  body["mivoBilling"]["pointsBalance"] = balanceAfter;
  body["cost"] = 0.0;
  if (!op.refundReported) {
    // Claimed in one statement: of two answers at once (two polls) only one reports it.
    if (db_->exec("UPDATE ops SET refund_reported = 1 WHERE id = ? AND refund_reported = 0", {op.id}) == 1)
      body["mivoRefund"] = {{"points", op.points}, {"balanceAfter", balanceAfter}};
    op.refundReported = true;
  }
}

Reply Service::opFailure(Op& op) {
  Reply r = jsonError(502, op.errorCode.empty() ? "generation_failed" : op.errorCode,
                      op.errorMessage.empty() ? "生成失败" : op.errorMessage);
  decorate(r.body, op);
  r.body.erase("cost");
  if (r.body.contains("mivoBilling")) r.body["mivoBilling"]["pointsConsumed"] = 0;
  return r;
}

// ---------------------------------------------------------------------------
// The work itself

namespace {

void imageSize(const json& r, int* w, int* h) {
  *w = 1024;
  *h = 1024;
  if (parseSize(str(r, "size"), w, h)) return;
  std::string tier = lower(str(r, "image_size"));
  int side = tier == "2k" ? 2048 : tier == "4k" ? 4096 : 1024;
  std::string ratio = str(r, "aspect_ratio");
  int a = 1, b = 1;
  if (std::sscanf(ratio.c_str(), "%d:%d", &a, &b) == 2 && a > 0 && b > 0 && a <= 32 && b <= 32) {
    if (a >= b) {
      *w = side;
      *h = std::max(16, side * b / a);
    } else {
      *h = side;
      *w = std::max(16, side * a / b);
    }
  } else {
    *w = *h = side;
  }
}

void videoSize(const json& r, int* w, int* h) {
  if (parseSize(str(r, "size"), w, h)) return;
  std::string res = lower(str(r, "resolution"));
  int shortSide = res == "480p" ? 480 : res == "1080p" ? 1080 : res == "4k" || res == "2160p" ? 2160 : 720;
  std::string ratio = str(r, "aspect_ratio");
  if (ratio.empty()) ratio = str(r, "ratio");
  int a = 16, b = 9;
  if (std::sscanf(ratio.c_str(), "%d:%d", &a, &b) != 2 || a <= 0 || b <= 0 || a > 32 || b > 32) {
    a = 16;
    b = 9;
  }
  if (a >= b) {
    *h = shortSide;
    *w = shortSide * a / b;
  } else {
    *w = shortSide;
    *h = shortSide * b / a;
  }
  *w = std::min(*w, 4096);
  *h = std::min(*h, 4096);
}

std::string promptOf(const json& r) {
  std::string p = str(r, "prompt");
  if (p.empty()) p = str(r, "gpt_description");
  if (p.empty() && r.contains("content") && r["content"].is_array())
    for (const auto& part : r["content"])
      if (part.is_object() && str(part, "type") == "text") p = str(part, "text");
  return p;
}

}  // namespace

json Service::workOp(Op& op) {
  const json& r = op.request;
  auto progress = [&](int p) { db_->exec("UPDATE ops SET progress = ? WHERE id = ?", {static_cast<int64_t>(p), op.id}); };
  auto check = [](const std::string& err) {
    if (!err.empty()) throw std::runtime_error(err);
  };
  auto registerFile = [&](const std::string& id, const std::string& mime, const std::string& name) {
    std::error_code ec;
    auto size = fs::file_size(fs::path(mediaDir_) / id, ec);
    db_->exec("INSERT INTO media (id, owner, mime, size, name, created_at) VALUES (?, ?, ?, ?, ?, ?)",
              {id, op.owner, mime, static_cast<int64_t>(ec ? 0 : size), name, nowMs()});
    return origin() + "/media/" + id;
  };

  if (op.kind == "image" || op.kind == "imageEdit") {
    int w = 1024, h = 1024;
    imageSize(r, &w, &h);
    int n = static_cast<int>(std::clamp(std::lround(num(r, "n").value_or(1)), 1L, 4L));
    json data = json::array();
    for (int i = 0; i < n; ++i) {
      std::string path;
      std::string id = newMediaFile(".png", &path);
      check(renderPng(path, w, h, promptOf(r), i));
      data.push_back({{"url", registerFile(id, "image/png", "image-" + std::to_string(i + 1) + ".png")},
                      {"revised_prompt", promptOf(r)}});
      progress(10 + 80 * (i + 1) / n);
    }
    return {{"created", nowMs() / 1000}, {"model", op.model}, {"size", std::to_string(w) + "x" + std::to_string(h)},
            {"data", data}};
  }
  if (op.kind == "speech") {
    // The audio format asked for (OpenAI's `response_format`), else MP3.
    static const std::map<std::string, std::string> types = {{"mp3", "audio/mpeg"}, {"wav", "audio/wav"},
                                                             {"flac", "audio/flac"}, {"opus", "audio/ogg"},
                                                             {"aac", "audio/aac"},  {"pcm", "audio/pcm"}};
    std::string format = lower(str(r, "response_format"));
    if (!types.count(format)) format = "mp3";
    std::string path;
    std::string id = newMediaFile("." + format, &path);
    check(renderSpeech(path, str(r, "input"), num(r, "speed").value_or(1), format));
    std::string url = registerFile(id, types.at(format), "speech." + format);
    return {{"model", op.model}, {"url", url}, {"audio_url", url}, {"format", format}, {"data", {{{"url", url}}}}};
  }
  if (op.kind == "voiceClone") {
    std::string path;
    std::string id = newMediaFile(".mp3", &path);
    std::string text = str(r, "text");
    check(renderSpeech(path, text.empty() ? "你好，这是克隆音色的试听。" : text, 1));
    std::string url = registerFile(id, "audio/mpeg", "voice-preview.mp3");
    return {{"voice_id", str(r, "voice_id")},
            {"demo_audio", url},
            {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}};
  }
  if (op.kind == "music") {
    const std::string action = str(r, "action").empty() ? "generate" : str(r, "action");
    const std::string title = str(r, "title").empty() ? "MivoAI Studio" : str(r, "title");
    const std::string tags = str(r, "tags");
    bool instrumental = flag(r, "make_instrumental", flag(r, "instrumental", true));
    json clips = json::array();
    auto addClip = [&](const std::string& seed, double seconds, bool vocal, const std::string& clipTitle,
                       const std::string& stem) {
      std::string path;
      std::string id = newMediaFile(".mp3", &path);
      check(renderSongMp3(path, seed, seconds, vocal));
      std::string url = registerFile(id, "audio/mpeg", clipTitle + ".mp3");
      json clip = {{"id", "clip_" + randomHex(8)},   {"audio_id", "audio_" + randomHex(8)},
                   {"audio_url", url},              {"title", clipTitle},
                   {"duration", seconds},           {"tags", tags},
                   {"model_name", op.model},        {"status", "complete"}};
      if (!stem.empty()) clip["stem_type"] = stem;
      if (!instrumental && stem.empty()) clip["lyrics"] = promptOf(r);
      clips.push_back(clip);
      progress(30 + 30 * static_cast<int>(clips.size()));
    };
    const std::string seed = promptOf(r) + "|" + tags + "|" + action;
    if (action == "stems") {
      std::string stem = str(r, "stem_type").empty() ? "lead_vocal" : str(r, "stem_type");
      addClip(seed + "stem", 12, stem.find("vocal") != std::string::npos, title + " - " + stem, stem);
    } else {
      double seconds = action == "extend" ? 16 : 12;
      addClip(seed + "1", seconds, !instrumental, title, "");
      addClip(seed + "2", seconds, !instrumental, title + " (2)", "");
    }
    return {{"action", action}, {"clips", clips}};
  }
  if (op.kind == "video") {
    json spec = r;
    const json control = r.value("_mivo", json::object());
    if (control.contains("resolution")) {
      spec["resolution"] = control["resolution"];
      spec.erase("size");
    }
    int w = 1280, h = 720;
    videoSize(spec, &w, &h);
    double seconds = videoSeconds(r);
    bool sound = flag(r, "generate_audio", false);
    progress(20);
    std::string path;
    std::string id = newMediaFile(".mp4", &path);
    check(renderVideoMp4(path, w, h, seconds, sound, promptOf(r)));
    std::string url = registerFile(id, "video/mp4", "video.mp4");
    return {{"video_url", url},
            {"model", op.model},
            {"size", std::to_string(w - w % 2) + "x" + std::to_string(h - h % 2)},
            {"resolution", str(spec, "resolution").empty() ? std::to_string(std::min(w, h)) + "p" : str(spec, "resolution")},
            {"duration", seconds},
            {"has_audio", sound}};
  }
  throw std::runtime_error("unknown task kind");
}

// ---------------------------------------------------------------------------
// Answers of operations

namespace {

std::string chatText(const json& body) {
  std::string last;
  if (body.contains("messages") && body["messages"].is_array())
    for (const auto& m : body["messages"]) {
      if (!m.is_object() || str(m, "role") != "user") continue;
      auto content = m.find("content");
      if (content == m.end()) continue;
      if (content->is_string()) last = content->get<std::string>();
      else if (content->is_array()) {
        last.clear();
        for (const auto& part : *content)
          if (part.is_object() && str(part, "type") == "text") last += str(part, "text");
      }
    }
  return last;
}

std::string chatReply(const std::string& prompt) {
  if (prompt.find("请只回复 OK") != std::string::npos || prompt.find("请只回复OK") != std::string::npos) return "OK";
  // The first 240 bytes, cut back to the start of a character that the cut would split.
  size_t cut = std::min<size_t>(prompt.size(), 240);
  while (cut > 0 && cut < prompt.size() && (static_cast<unsigned char>(prompt[cut]) & 0xC0) == 0x80) --cut;
  const std::string head = prompt.substr(0, cut);
  return "这是 Mivo 本地服务的回复。你的内容是：" + head;
}

// A chat answer in the OpenAI wire format: one JSON object, or server-sent events
// (`chat.completion.chunk`s, then "[DONE]") when the request asks to stream.
Reply chatCompletionAnswer(const json& request, const std::string& id, const std::string& model,
                           const std::string& text) {
  const int64_t created = nowMs() / 1000;
  const int64_t promptTokens = static_cast<int64_t>(chatText(request).size() / 3 + 1);
  const int64_t completionTokens = static_cast<int64_t>(text.size() / 3 + 1);
  const json usage = {{"prompt_tokens", promptTokens},
                      {"completion_tokens", completionTokens},
                      {"total_tokens", promptTokens + completionTokens}};
  if (!flag(request, "stream", false)) {
    Reply r;
    r.body = {{"id", id},
              {"object", "chat.completion"},
              {"created", created},
              {"model", model},
              {"choices",
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}}},
                 {"logprobs", nullptr},
                 {"finish_reason", "stop"}}}},
              {"usage", usage}};
    return r;
  }
  auto chunk = [&](const json& delta, const json& finish) {
    json c = {{"id", id},
              {"object", "chat.completion.chunk"},
              {"created", created},
              {"model", model},
              {"choices", {{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}}}};
    return "data: " + c.dump() + "\n\n";
  };
  std::string events = chunk({{"role", "assistant"}, {"content", ""}}, nullptr);
  // The text in a few pieces, never splitting a character.
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.size(), at + 24);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    events += chunk({{"content", text.substr(at, end - at)}}, nullptr);
    at = end;
  }
  events += chunk(json::object(), "stop");
  const json options = request.value("stream_options", json::object());
  if (options.is_object() && flag(options, "include_usage", false)) {
    json last = {{"id", id}, {"object", "chat.completion.chunk"}, {"created", created}, {"model", model},
                 {"choices", json::array()}, {"usage", usage}};
    events += "data: " + last.dump() + "\n\n";
  }
  events += "data: [DONE]\n\n";
  Reply r;
  r.bytes = std::move(events);
  r.contentType = "text/event-stream; charset=utf-8";
  r.headers["Cache-Control"] = "no-cache";
  return r;
}

bool thinks(const std::string& model) {
  std::string m = lower(model);
  return m.find("deepseek") != std::string::npos || m.find("minimax") != std::string::npos ||
         m.find("glm-5") != std::string::npos;
}

std::string statusWord(const std::string& s) {
  return s == "queued" ? "queued" : s == "processing" ? "processing" : s == "succeeded" ? "succeeded" : "failed";
}

std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    bits += 8;
    while (bits >= 0) {
      out.push_back(t[(val >> bits) & 0x3F]);
      bits -= 6;
    }
  }
  if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

}  // namespace

json Service::imageAnswer(Op& op, const std::string& subject) {
  json body = op.result.is_object() ? op.result : json::object();
  const bool b64 = variants(subject).value("imageAnswer", "") == "b64_json" || str(op.request, "response_format") == "b64_json";
  if (b64 && body.contains("data")) {
    for (auto& item : body["data"]) {
      if (auto id = ownMediaId(str(item, "url"), op.owner)) {
        item["b64_json"] = base64(readFileBytes((fs::path(mediaDir_) / *id).string()));
        item.erase("url");
      }
    }
  }
  decorate(body, op);
  return body;
}

// The members every task answer carries; `decorate` is left to the caller.
static json taskAnswerBase(const std::string& id, const std::string& status, int progress, const std::string& model,
                           bool failed, const std::string& reason, const std::string& code) {
  json body = {{"id", id}, {"task_id", id}, {"status", status}, {"progress", progress}, {"model", model}};
  if (failed) {
    body["fail_reason"] = reason;
    body["code"] = code;
  }
  return body;
}

json Service::videoAnswer(Op& op) {
  json body = taskAnswerBase(op.id, statusWord(op.status), op.progress, op.model, op.status == "failed",
                             op.errorMessage, op.errorCode);
  if (op.status == "succeeded" && op.result.is_object()) body.update(op.result);
  decorate(body, op);
  return body;
}

json Service::musicAnswer(Op& op) {
  std::string status = op.status == "succeeded" ? "completed" : op.status == "failed" ? "failed"
                       : op.status == "queued" ? "submitted" : "processing";
  json body = taskAnswerBase(op.id, status, op.progress, op.model, op.status == "failed", op.errorMessage, op.errorCode);
  if (op.status == "succeeded" && op.result.is_object()) body["clips"] = op.result.value("clips", json::array());
  decorate(body, op);
  return body;
}

json Service::mediaRecord(Op& op) {
  json body = {{"operationId", op.requestId}, {"taskId", op.id}, {"status", op.status == "queued" ? "pending" : op.status}};
  if (op.status == "succeeded") {
    json data = op.kind == "music" ? musicAnswer(op) : op.result;
    if (data.is_object()) {
      data.erase("mivoBilling");
      data.erase("mivoRefund");
      if (!data.contains("model")) data["model"] = op.model;
    }
    body["data"] = data;
  } else if (op.status == "failed") {
    body["errorCode"] = op.errorCode;
    body["message"] = op.errorMessage;
  }
  decorate(body, op);
  return body;
}

// ---------------------------------------------------------------------------
// Account paths under /api/ai, /api/stars and /api/beta

Reply Service::routeAi(const Request& req, const std::vector<std::string>& seg, Caller& caller) {
  const Account& acc = *caller.account;
  const std::string& p = req.path;
  const std::string rid = trim(req.header("x-mivo-request-id"));
  auto body = [&]() { return parseJsonObject(req.body); };
  auto invalidBody = [] { return badRequest("invalid_request_body", "请求内容不是有效的 JSON 对象"); };
  auto needModel = [](const json& b) -> std::optional<Reply> {
    if (!b.contains("model") || !b["model"].is_string() || trim(b["model"].get<std::string>()).empty() ||
        b["model"].get<std::string>().size() > kMaxModelIdLength)
      return badRequest("invalid_model", "未选择有效模型");
    return std::nullopt;
  };
  auto routeFor = [&](const std::string& model, const std::string& kind) {
    std::string h = trim(req.header("x-mivo-route-id"));
    if (h == "mivo-primary" || h == "mivo-backup" || h == "mivo-reserve") return h;
    return selectedRoute(model, kind, acc.id);
  };
  auto fileName = [&]() -> std::optional<std::string> {
    std::string raw = req.header("x-mivo-file-name");
    if (raw.empty()) return std::string("file");
    auto d = uriDecode(raw);
    if (!d || d->size() > 255) return std::nullopt;
    return d;
  };

  // Points
  if (req.method == "GET" && p == "/api/stars/balance") return ok({{"ok", true}, {"starBalance", acc.balance}});
  if (req.method == "GET" && p == "/api/stars/transactions") {
    int64_t limit = 100;
    if (req.query.count("limit")) {
      try {
        limit = std::stoll(req.query.at("limit"));
      } catch (...) {
        return badRequest("invalid_limit", "limit 必须是 1 到 200 的整数");
      }
    }
    limit = std::clamp<int64_t>(limit, 1, 200);
    json items = json::array();
    for (auto& row : db_->query("SELECT id, type, stars, balance_after, op_id, created_at FROM transactions WHERE "
                                "account_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
                                {acc.id, limit})) {
      json item = {{"id", asText(row[0])},   {"type", asText(row[1])},
                   {"stars", asInt(row[2])}, {"balanceAfter", asInt(row[3])},
                   {"createdAt", isoTime(asInt(row[5]))}};
      if (!std::holds_alternative<std::nullptr_t>(row[4])) item["taskId"] = asText(row[4]);
      items.push_back(item);
    }
    return ok({{"ok", true}, {"items", items}});
  }
  // Cloud workspace (dormant in the app) and cloud assets
  if (p == "/api/beta/workspace") {
    if (req.method == "GET") {
      auto row = db_->one("SELECT data FROM workspaces WHERE account_id = ?", {acc.id});
      if (!row) return ok({{"projects", json::array()}, {"currentProjectId", nullptr}, {"projectData", json::object()}});
      return ok(json::parse(asText((*row)[0])));
    }
    if (req.method == "PUT") {
      auto b = body();
      if (!b) return invalidBody();
      if ((b->contains("projects") && !(*b)["projects"].is_array()) ||
          (b->contains("projectData") && !(*b)["projectData"].is_object()))
        return badRequest("invalid_workspace", "云端项目格式无效");
      db_->exec("INSERT OR REPLACE INTO workspaces (account_id, data, updated_at) VALUES (?, ?, ?)",
                {acc.id, b->dump(), nowMs()});
      return ok({{"ok", true}});
    }
  }
  if (req.method == "POST" && p == "/api/beta/assets") {
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    return ok({{"url", storeMedia(acc.id, mime, req.body, *name)}});
  }

  // Catalog, routes, quote
  if (req.method == "GET" && p == "/api/ai/models") {
    json data = json::array();
    std::set<std::string> seen;
    for (const auto& m : catalogModels()) {
      for (std::string id : {std::string(m.id), std::string(m.requestModelId)}) {
        if (id.empty() || !seen.insert(id).second) continue;
        data.push_back({{"id", id}, {"object", "model"}, {"owned_by", m.provider}, {"category", m.category}});
      }
    }
    return ok({{"object", "list"}, {"data", data}});
  }
  if (seg.size() >= 4 && seg[1] == "ai" && seg[2] == "model-routes") {
    auto model = uriDecode(seg[3]);
    if (!model || !resolveCatalogModel(*model)) return jsonError(404, "model_routes_not_found", "该模型没有官方线路");
    if (req.method == "GET" && seg.size() == 4) {
      std::string kind = req.query.count("endpointKind") ? req.query.at("endpointKind") : "";
      if (!kEndpointKinds.count(kind)) return badRequest("invalid_endpoint_kind", "endpointKind 无效");
      return ok(routesFor(*model, kind, acc.id));
    }
    if (req.method == "PUT" && seg.size() == 5 && seg[4] == "preference") {
      auto b = body();
      if (!b) return invalidBody();
      std::string kind = str(*b, "endpointKind"), routeId = str(*b, "routeId"), mode = str(*b, "mode");
      if (!kEndpointKinds.count(kind)) return badRequest("invalid_endpoint_kind", "endpointKind 无效");
      if (mode != "pinned") return badRequest("invalid_route_mode", "mode 只能是 pinned");
      bool selectable = false;
      const json directory = routesFor(*model, kind, "");
      for (const auto& r : directory["routes"])
        if (r["id"] == routeId) selectable = r.value("selectable", true);
      if (!selectable) return badRequest("route_not_selectable", "该线路不可选择");
      db_->exec("INSERT OR REPLACE INTO route_prefs (account_id, model, kind, route_id) VALUES (?, ?, ?, ?)",
                {acc.id, catalogIdOf(*model), kind, routeId});
      return ok({{"preference", routesFor(*model, kind, acc.id)["preference"]}});
    }
    return notFound();
  }
  if (req.method == "POST" && p == "/api/ai/quote") {
    auto b = body();
    if (!b) return invalidBody();
    std::string kind = str(*b, "endpointKind");
    if (!kEndpointKinds.count(kind)) return badRequest("invalid_endpoint_kind", "endpointKind 无效");
    json request = b->value("request", json::object());
    if (!request.is_object()) return badRequest("invalid_request_body", "request 必须是对象");
    int64_t points = price(kind, str(request, "model"), request);
    return ok({{"endpointKind", kind}, {"estimatedPoints", points}, {"cost", points / 100.0}, {"currency", "stars"}});
  }

  // Uploads
  if (req.method == "POST" && p == "/api/ai/media/references") {
    std::string kind = req.header("x-mivo-media-kind"), role = req.header("x-mivo-media-role");
    if (kind.empty()) kind = "image";
    if (role.empty()) role = "reference";
    if (kind != "image" && kind != "video" && kind != "audio") return badRequest("invalid_media_kind", "素材类型无效");
    if (role != "reference" && role != "first_frame" && role != "last_frame")
      return badRequest("invalid_media_role", "素材用途无效");
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    return ok({{"url", url}, {"type", kind}, {"role", role}, {"sizeBytes", req.body.size()}, {"mimeType", mime}});
  }
  if (req.method == "POST" && p == "/api/ai/assets/upload") {
    std::string model = trim(req.header("x-mivo-model")), routeId = trim(req.header("x-mivo-route-id"));
    std::string moderation = req.header("x-mivo-asset-moderation");
    if (moderation.empty()) moderation = "default";
    if (model.empty()) return badRequest("invalid_model", "未选择有效模型");
    if (moderation != "default" && moderation != "skip") return badRequest("invalid_moderation", "审核策略无效");
    bool certifies = false;
    const json directory = routesFor(model, "video", "");
    for (const auto& r : directory["routes"])
      if (r["id"] == routeId) certifies = r["capabilities"].value("assetCertification", false);
    if (!certifies) return badRequest("asset_certification_unsupported", "所选线路不支持素材审核");
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    if (req.body.empty()) return badRequest("empty_file", "文件为空");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    std::string assetId = "asset_" + randomHex(12);
    // A reviewed asset is ready a moment later; "skip" is accepted at once.
    int64_t readyAt = nowMs() + (moderation == "skip" ? 0 : 2500);
    db_->exec("INSERT INTO assets (id, owner, model, route_id, media_id, moderation, ready_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
              {assetId, acc.id, model, routeId, *ownMediaId(url, acc.id), moderation, readyAt});
    std::string status = moderation == "skip" ? "ready" : "pending";
    return ok({{"assetId", assetId}, {"status", status}, {"model", model},
               {"message", status == "ready" ? "素材已通过" : "素材审核中"}});
  }
  if (req.method == "POST" && p == "/api/ai/assets/get") {
    auto b = body();
    if (!b) return invalidBody();
    auto row = db_->one("SELECT ready_at, model FROM assets WHERE id = ? AND owner = ?", {str(*b, "assetId"), acc.id});
    if (!row) return jsonError(404, "asset_not_found", "素材不存在");
    std::string status = asInt((*row)[0]) <= nowMs() ? "ready" : "pending";
    return ok({{"assetId", str(*b, "assetId")}, {"status", status}, {"model", asText((*row)[1])},
               {"message", status == "ready" ? "素材已通过" : "素材审核中"}});
  }
  if (req.method == "POST" && (p == "/api/ai/media/preview-tokens" || p == "/api/ai/media/download")) {
    auto b = body();
    if (!b) return invalidBody();
    auto id = ownMediaId(str(*b, "url"), caller.owner);
    if (!id) return jsonError(404, "media_not_found", "只能读取本账号在本服务生成或保存的素材");
    if (p == "/api/ai/media/preview-tokens") return ok({{"previewUrl", origin() + "/media/" + *id}});
    return serveMedia(req, *id);
  }
  if (req.method == "POST" && p == "/api/ai/voice-clone/upload") {
    std::string model = req.query.count("model") ? trim(req.query.at("model")) : "";
    if (model.empty()) return badRequest("invalid_model", "未选择有效模型");
    auto name = fileName();
    if (!name) return badRequest("invalid_file_name", "文件名无法解码");
    std::string ln = lower(*name);
    auto endsWith = [&](const std::string& e) { return ln.size() >= e.size() && ln.compare(ln.size() - e.size(), e.size(), e) == 0; };
    if (!endsWith(".mp3") && !endsWith(".m4a") && !endsWith(".wav"))
      return badRequest("invalid_sample_type", "仅支持 MP3、M4A 或 WAV 样本");
    if (req.body.empty()) return badRequest("empty_file", "请先选择声音样本");
    if (req.body.size() > 20u * 1024 * 1024) return jsonError(413, "payload_too_large", "样本不能超过 20MB");
    std::string mime = req.header("content-type").empty() ? "application/octet-stream" : req.header("content-type");
    std::string url = storeMedia(acc.id, mime, req.body, *name);
    std::string fileId = "file_" + randomHex(12);
    db_->exec("INSERT INTO voice_files (id, owner, model, media_id, created_at) VALUES (?, ?, ?, ?, ?)",
              {fileId, acc.id, model, *ownMediaId(url, acc.id), nowMs()});
    return ok({{"file_id", fileId},
               {"mivoRoute", {{"routeId", selectedRoute(model, "audioSpeech", acc.id)}, {"provider", "Mivo"},
                              {"providerModel", model}}}});
  }

  // Operation lookups
  if (req.method == "GET" && seg.size() == 4 && seg[1] == "ai" && seg[2] == "requests") {
    auto opId = uriDecode(seg[3]);
    auto op = opId ? loadOpByRequest(caller.owner, *opId) : std::nullopt;
    if (!op) return jsonError(404, "operation_not_found", "没有找到这个请求");
    return ok(mediaRecord(*op));
  }
  if (req.method == "GET" && seg.size() == 5 && seg[1] == "ai" && seg[2] == "images" && seg[3] == "requests") {
    auto opId = uriDecode(seg[4]);
    auto op = opId ? loadOpByRequest(caller.owner, *opId) : std::nullopt;
    if (!op || (op->kind != "image" && op->kind != "imageEdit"))
      return jsonError(404, "operation_not_found", "没有找到这个图像请求");
    return ok(mediaRecord(*op));
  }
  if (req.method == "GET" && seg.size() == 5 && seg[1] == "ai" && seg[2] == "videos" && seg[3] == "requests") {
    auto opId = uriDecode(seg[4]);
    auto op = opId ? loadOpByRequest(caller.owner, *opId) : std::nullopt;
    if (!op || op->kind != "video") return jsonError(404, "operation_not_found", "没有找到这个视频请求");
    json b = {{"task_id", op->id}, {"status", statusWord(op->status)}, {"model", op->model}};
    decorate(b, *op);
    return ok(b);
  }
  if (req.method == "GET" && seg.size() == 4 && seg[1] == "ai" && seg[2] == "videos") {
    auto op = loadOp(seg[3]);
    if (!op || op->owner != caller.owner || op->kind != "video") return jsonError(404, "task_not_found", "没有找到这个视频任务");
    return ok(videoAnswer(*op));
  }
  if (req.method == "GET" && seg.size() == 5 && seg[1] == "ai" && seg[2] == "suno" && seg[3] == "fetch") {
    auto op = loadOp(seg[4]);
    if (!op || op->owner != caller.owner || op->kind != "music") return jsonError(404, "task_not_found", "没有找到这个音乐任务");
    return ok(musicAnswer(*op));
  }

  // Billed generation
  if (req.method != "POST") return notFound();
  std::string kind;
  if (p == "/api/ai/chat/completions") kind = "chat";
  else if (p == "/api/ai/images/generations") kind = "image";
  else if (p == "/api/ai/images/edits") kind = "imageEdit";
  else if (p == "/api/ai/audio/speech") kind = "speech";
  else if (p == "/api/ai/voice-clone") kind = "voiceClone";
  else if (p == "/api/ai/suno/submit/music") kind = "music";
  else if (p == "/api/ai/videos/generations") kind = "video";
  else return notFound();
  auto b = body();
  if (!b) return invalidBody();
  if (config_.testControl) noteMediaInputs(acc.id, p, *b);
  if (auto e = needModel(*b)) return *e;
  const std::string model = trim((*b)["model"].get<std::string>());
  // Inputs are checked before anything is recorded or charged.
  if (kind == "chat" && (!(*b)["messages"].is_array() || (*b)["messages"].empty()))
    return badRequest("invalid_messages", "messages 不能为空");
  if ((kind == "image" || kind == "imageEdit") && trim(str(*b, "prompt")).empty())
    return badRequest("empty_prompt", "提示词不能为空");
  if ((kind == "image" || kind == "imageEdit") && b->contains("size") && !str(*b, "size").empty()) {
    int w, h;
    if (!parseSize(str(*b, "size"), &w, &h)) return badRequest("invalid_size", "图片尺寸无效");
  }
  if (kind == "imageEdit") {
    if (!(*b)["image_urls"].is_array() || (*b)["image_urls"].empty())
      return badRequest("missing_reference", "缺少参考图片");
    for (const auto& u : (*b)["image_urls"])
      if (!u.is_string() || !ownMediaId(u.get<std::string>(), caller.owner))
        return badRequest("reference_not_found", "参考图片必须先上传到本服务");
  }
  if (kind == "speech" && trim(str(*b, "input")).empty()) return badRequest("empty_input", "文本不能为空");
  if (kind == "voiceClone") {
    std::string voiceId = trim(str(*b, "voice_id"));
    bool valid = voiceId.size() >= 8 && voiceId.size() <= 256 && std::isalpha(static_cast<unsigned char>(voiceId[0])) &&
                 std::isalnum(static_cast<unsigned char>(voiceId.back())) &&
                 std::all_of(voiceId.begin(), voiceId.end(),
                             [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
    if (!valid) return badRequest("invalid_voice_id", "音色 ID 格式无效");
    if (!db_->one("SELECT 1 FROM voice_files WHERE id = ? AND owner = ?", {str(*b, "file_id"), acc.id}))
      return badRequest("file_not_found", "没有找到上传的声音样本");
  }
  if (kind == "music") {
    std::string action = str(*b, "action");
    if (action.empty() || action == "generate") {
      if (trim(str(*b, "prompt")).empty()) return badRequest("empty_prompt", "提示词不能为空");
    } else {
      if (action != "extend" && action != "cover" && action != "stems") return badRequest("invalid_action", "不支持的音乐操作");
      auto src = loadOp(str(*b, "source_task_id"));
      if (!src || src->owner != caller.owner || src->kind != "music" || src->status != "succeeded")
        return badRequest("source_task_not_found", "没有找到可用的源音乐任务");
    }
  }
  if (kind == "video" && trim(promptOf(*b)).empty() && !(*b).contains("content"))
    return badRequest("empty_prompt", "提示词不能为空");

  const std::string endpointKind = kind == "speech" || kind == "voiceClone" ? "audioSpeech"
                                   : kind == "music" ? "sunoMusic" : kind;
  Submit s{kind, model, rid, routeFor(model, endpointKind), *b, price(kind == "voiceClone" ? kind : endpointKind, model, *b), true};
  bool repeated = false;
  auto outcome = submit(caller, s, req, &repeated);
  if (auto r = std::get_if<Reply>(&outcome)) return *r;
  Op op = std::get<Op>(outcome);

  if (kind == "chat") {
    if (!repeated) {
      std::string text;
      if (auto scripted = nextScriptedReply(caller.subject)) text = *scripted;
      else {
        text = chatReply(chatText(*b));
        if (thinks(model) || variants(caller.subject).value("thinkBlock", false))
          text = "<think>先理解问题，再给出简短回答。</think>\n" + text;
      }
      finishOp(op.id, true, {{"content", text}}, "", "");
    }
    auto done = waitOp(op.id, kSyncWaitMs);
    if (!done || done->status != "succeeded") return done && done->status == "failed" ? opFailure(*done) : jsonError(504, "chat_timeout", "文字生成超时");
    std::string text = done->result.value("content", "");
    json answer = {{"id", "chatcmpl-" + done->id},
                   {"object", "chat.completion"},
                   {"created", nowMs() / 1000},
                   {"model", model},
                   {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
                   {"usage", {{"prompt_tokens", chatText(*b).size() / 3 + 1}, {"completion_tokens", text.size() / 3 + 1}}}};
    decorate(answer, *done);
    return ok(answer);
  }
  const json v = variants(caller.subject);
  if (kind == "image" || kind == "imageEdit") {
    if (startsWith(lower(model), "mj-") || v.value("imageAnswer", "") == "task") {
      json answer = {{"task_id", op.id}, {"status", "submitted"}, {"model", model}};
      decorate(answer, op);
      return ok(answer);
    }
  }
  if (kind == "video") return ok(videoAnswer(op));
  if (kind == "music" && !v.value("musicTracksAtOnce", false)) return ok(musicAnswer(op));
  // Test control "syncWaitMs": the long wait before "processing", shortened.
  auto done = waitOp(op.id, static_cast<int>(v.value("syncWaitMs", kSyncWaitMs)));
  if (!done) return jsonError(500, "internal_error", "任务丢失");
  if (done->status == "failed") return opFailure(*done);
  if (done->status != "succeeded") {
    // Still running: the client recovers it by its request id.
    json answer = {{"task_id", done->id}, {"status", "processing"}, {"model", model}};
    decorate(answer, *done);
    return ok(answer);
  }
  if (kind == "music") return ok(musicAnswer(*done));
  if (kind == "image" || kind == "imageEdit") return ok(imageAnswer(*done, caller.subject));
  json answer = done->result;
  decorate(answer, *done);
  return ok(answer);
}

// ---------------------------------------------------------------------------
// Relay personalities: the OpenAI-compatible relay, ZiZi /v8 and WeToken /api/v3

Reply Service::routeRelay(const Request& req, const std::vector<std::string>& seg) {
  if (seg.size() < 2) return notFound();
  const std::string personality = seg[1];
  if (personality != "openai" && personality != "zizi" && personality != "wetoken") return notFound();
  const std::string key = bearer(req);
  std::string keyHash = key.empty() ? "" : sha256Hex(key);
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    known = !keyHash.empty() && std::find(relayKeyHashes_.begin(), relayKeyHashes_.end(), keyHash) != relayKeyHashes_.end();
  }
  if (!known) {
    Reply r = jsonError(401, "invalid_api_key", "Invalid API key");
    r.body["error"]["type"] = "invalid_request_error";
    return r;
  }
  Caller caller;
  caller.relay = true;
  caller.subject = "k:" + keyHash;
  caller.owner = "relay:" + keyHash.substr(0, 24);
  bool cutOff = false;
  if (auto f = applyFault(caller.subject, req, &cutOff)) return *f;
  std::string rest = req.path.substr(std::string("/relay/").size() + personality.size());
  Reply r = relayWork(req, personality, rest, caller);
  r.cutOff = r.cutOff || cutOff;
  return r;
}

Reply Service::relayWork(const Request& req, const std::string& personality, const std::string& rest, Caller& caller) {
  auto seg = splitPath(rest);
  if (!seg.empty() && seg.back() == "__mivo_connection_test__")
    return jsonError(404, "not_found", "connection test: no such task");
  const std::string idem = trim(req.header("idempotency-key"));
  const json v = variants(caller.subject);
  auto body = [&]() { return parseJsonObject(req.body); };
  auto invalid = [] { return badRequest("invalid_request_body", "request body must be a JSON object"); };
  auto submitOp = [&](const std::string& kind, const json& b) -> std::variant<Op, Reply> {
    if (!b.contains("model") || !b["model"].is_string() || trim(b["model"].get<std::string>()).empty() ||
        b["model"].get<std::string>().size() > kMaxModelIdLength)
      return badRequest("invalid_model", "model is required");
    Submit s{kind, trim(b["model"].get<std::string>()), idem, "", b, 0, false};
    bool repeated = false;
    return submit(caller, s, req, &repeated);
  };
  auto videoStatus = [&](Op& op) {
    json a = videoAnswer(op);
    if (personality == "wetoken") {
      std::string st = op.status == "succeeded" ? "succeeded" : op.status == "failed" ? "failed"
                       : op.status == "queued" ? "queued" : "running";
      json w = {{"id", op.id}, {"model", op.model}, {"status", st}};
      if (op.status == "succeeded") w["content"] = {{"video_url", a.value("video_url", "")}};
      if (op.status == "failed") w["error"] = {{"code", op.errorCode}, {"message", op.errorMessage}};
      if (a.contains("resolution")) w["resolution"] = a["resolution"];
      return w;
    }
    return a;
  };
  auto findOwn = [&](const std::string& id, const std::string& kind) -> std::optional<Op> {
    auto op = loadOp(id);
    if (!op || op->owner != caller.owner || (op->kind != kind && !(kind == "image" && op->kind == "imageEdit")))
      return std::nullopt;
    return op;
  };

  if (personality == "zizi" || personality == "wetoken") {
    const std::vector<std::string> base = personality == "zizi" ? std::vector<std::string>{"v8", "videos", "generations"}
                                                                 : std::vector<std::string>{"api", "v3", "contents", "generations", "tasks"};
    if (seg.size() < base.size() || !std::equal(base.begin(), base.end(), seg.begin())) return notFound();
    if (seg.size() == base.size() && req.method == "POST") {
      auto b = body();
      if (!b) return invalid();
      auto out = submitOp("video", *b);
      if (auto r = std::get_if<Reply>(&out)) return *r;
      Op op = std::get<Op>(out);
      if (personality == "wetoken") return ok({{"id", op.id}});
      return ok({{"id", op.id}, {"task_id", op.id}, {"status", "queued"}});
    }
    if (seg.size() == base.size() + 1 && req.method == "GET") {
      auto op = findOwn(seg.back(), "video");
      if (!op) return jsonError(404, "task_not_found", "task not found");
      return ok(videoStatus(*op));
    }
    return notFound();
  }

  // openai personality
  const std::string path = "/" + [&] {
    std::string j;
    for (size_t i = 0; i < seg.size(); ++i) j += (i ? "/" : "") + seg[i];
    return j;
  }();
  // Models as the OpenAI API lists them; a fixed creation time keeps answers stable.
  auto modelEntry = [](const CatalogModel& m) {
    return json{{"id", *m.requestModelId ? m.requestModelId : m.id}, {"object", "model"}, {"created", 1735689600},
                {"owned_by", m.provider}};
  };
  if (req.method == "GET" && path == "/v1/models") {
    json data = json::array();
    for (const auto& m : catalogModels()) data.push_back(modelEntry(m));
    return ok({{"object", "list"}, {"data", data}});
  }
  if (req.method == "GET" && seg.size() == 3 && seg[0] == "v1" && seg[1] == "models") {
    auto id = uriDecode(seg[2]);
    for (const auto& m : catalogModels())
      if (id && (*id == m.id || *id == m.requestModelId)) return ok(modelEntry(m));
    Reply r = jsonError(404, "model_not_found", "The model '" + seg[2] + "' does not exist");
    r.body["error"]["type"] = "invalid_request_error";
    r.body["error"]["param"] = "model";
    return r;
  }
  if (req.method == "POST" && path == "/v1/chat/completions") {
    auto b = body();
    if (!b) return invalid();
    if (!(*b)["messages"].is_array() || (*b)["messages"].empty()) return badRequest("invalid_messages", "messages is required");
    auto out = submitOp("chat", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    if (!isTerminal(op.status)) {
      std::string text;
      if (auto scripted = nextScriptedReply(caller.subject)) text = *scripted;
      else text = chatReply(chatText(*b));
      finishOp(op.id, true, {{"content", text}}, "", "");
    }
    auto done = waitOp(op.id, kSyncWaitMs);
    std::string text = done ? done->result.value("content", "") : "";
    return chatCompletionAnswer(*b, "chatcmpl-" + op.id, op.model, text);
  }
  if (req.method == "POST" && (path == "/v1/images/generations" || path == "/v1/images/edits")) {
    json b;
    if (path == "/v1/images/edits") {
      b = json::object();
      int images = 0;
      for (const auto& part : req.form) {
        if (part.name == "image" || part.name == "image[]") ++images;
        else if (part.filename.empty()) b[part.name] = part.content;
      }
      if (b.contains("n") && b["n"].is_string()) {
        try {
          b["n"] = std::stoi(b["n"].get<std::string>());
        } catch (...) {
          b.erase("n");
        }
      }
      if (images == 0) return badRequest("missing_image", "image is required");
      b["reference_count"] = images;
    } else {
      auto parsed = body();
      if (!parsed) return invalid();
      b = *parsed;
    }
    if (trim(str(b, "prompt")).empty()) return badRequest("empty_prompt", "prompt is required");
    bool async = req.query.count("async") && req.query.at("async") == "true";
    if (async) {
      int refuse = v.value("asyncImages", 0);
      if (refuse == 404 || refuse == 405) return jsonError(refuse, "async_unsupported", "async images are not supported");
    }
    auto out = submitOp(path == "/v1/images/edits" ? "imageEdit" : "image", b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    if (async) return ok({{"task_id", op.id}, {"data", {{"task_id", op.id}}}});
    auto done = waitOp(op.id, kSyncWaitMs);
    if (!done || done->status != "succeeded") return jsonError(502, "generation_failed", done ? done->errorMessage : "failed");
    return ok(imageAnswer(*done, caller.subject));
  }
  if (req.method == "GET" && seg.size() == 4 && seg[0] == "v1" && seg[1] == "images" && seg[2] == "tasks") {
    auto op = findOwn(seg[3], "image");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    std::string st = op->status == "succeeded" ? "SUCCESS" : op->status == "failed" ? "FAILURE"
                     : op->status == "queued" ? "NOT_START" : "IN_PROGRESS";
    json data = {{"task_id", op->id}, {"status", st}, {"progress", op->progress}};
    if (op->status == "succeeded") data["data"] = imageAnswer(*op, caller.subject);
    if (op->status == "failed") data["fail_reason"] = op->errorMessage;
    return ok({{"code", "success"}, {"data", data}});
  }
  if (req.method == "POST" && path == "/v1/audio/speech") {
    auto b = body();
    if (!b) return invalid();
    if (trim(str(*b, "input")).empty()) return badRequest("empty_input", "input is required");
    auto out = submitOp("speech", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    auto done = waitOp(std::get<Op>(out).id, kSyncWaitMs);
    if (!done || done->status != "succeeded") return jsonError(502, "generation_failed", "speech failed");
    auto id = ownMediaId(done->result.value("url", ""), caller.owner);
    auto mime = db_->one("SELECT mime FROM media WHERE id = ?", {id.value_or("")});
    Reply r;
    r.bytes = readFileBytes((fs::path(mediaDir_) / id.value_or("")).string());
    r.contentType = mime ? asText((*mime)[0]) : "audio/mpeg";
    return r;
  }
  if (req.method == "POST" && path == "/v1/files/upload") {
    const Request::FormPart* file = nullptr;
    std::string purpose;
    for (const auto& part : req.form) {
      if (part.name == "file") file = &part;
      if (part.name == "purpose") purpose = part.content;
    }
    if (!file || file->content.empty()) return badRequest("missing_file", "file is required");
    std::string url = storeMedia(caller.owner, file->contentType.empty() ? "application/octet-stream" : file->contentType,
                                 file->content, file->filename);
    std::string fileId = "file_" + randomHex(12);
    db_->exec("INSERT INTO voice_files (id, owner, model, media_id, created_at) VALUES (?, ?, ?, ?, ?)",
              {fileId, caller.owner, "", *ownMediaId(url, caller.owner), nowMs()});
    return ok({{"file", {{"file_id", fileId}, {"purpose", purpose}, {"bytes", file->content.size()}}},
               {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}});
  }
  if (req.method == "POST" && path == "/v1/voice_clone") {
    auto b = body();
    if (!b) return invalid();
    if (!db_->one("SELECT 1 FROM voice_files WHERE id = ? AND owner = ?", {str(*b, "file_id"), caller.owner}))
      return ok({{"base_resp", {{"status_code", 2013}, {"status_msg", "file_id not found"}}}});
    auto out = submitOp("voiceClone", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    auto done = waitOp(std::get<Op>(out).id, kSyncWaitMs);
    if (!done || done->status != "succeeded") return jsonError(502, "generation_failed", "voice clone failed");
    return ok(done->result);
  }
  if (req.method == "POST" && path == "/suno/submit/music") {
    auto b = body();
    if (!b) return invalid();
    auto out = submitOp("music", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    if (v.value("musicTracksAtOnce", false)) {
      auto done = waitOp(op.id, kSyncWaitMs);
      if (done) return ok(musicAnswer(*done));
    }
    return ok({{"code", "success"}, {"task_id", op.id}, {"data", {{"task_id", op.id}}}});
  }
  if (req.method == "GET" && seg.size() == 3 && seg[0] == "suno" && seg[1] == "fetch") {
    auto op = findOwn(seg[2], "music");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    return ok(musicAnswer(*op));
  }
  if (req.method == "POST" && path == "/v1/videos/generations") {
    auto b = body();
    if (!b) return invalid();
    auto out = submitOp("video", *b);
    if (auto r = std::get_if<Reply>(&out)) return *r;
    Op op = std::get<Op>(out);
    return ok({{"id", op.id}, {"task_id", op.id}, {"status", "queued"}});
  }
  if (req.method == "GET" && seg.size() == 3 && seg[0] == "v1" && seg[1] == "videos") {
    auto op = findOwn(seg[2], "video");
    if (!op) return jsonError(404, "task_not_found", "task not found");
    return ok(videoStatus(*op));
  }
  return notFound();
}

// ---------------------------------------------------------------------------
// Faults and the test control interface

std::optional<Reply> Service::applyFault(const std::string& subject, const Request& req, bool* cutOff) {
  auto f = takeFault(subject, req);
  if (!f) return std::nullopt;
  if (f->action == "hold") {
    holdAnswer(subject, f->holdMs);
    return std::nullopt;
  }
  if (f->action == "cutoff") {
    *cutOff = true;
    return std::nullopt;
  }
  Reply r = jsonError(f->status ? f->status : 500, f->code.empty() ? "test_fault" : f->code,
                      f->message.empty() ? "测试故障" : f->message);
  if (f->retryAfterMs >= 0) {
    r.body["retryAfterMs"] = f->retryAfterMs;
    r.headers["x-mivo-retry-after-ms"] = std::to_string(f->retryAfterMs);
  }
  if (f->extra.is_object())
    for (auto& [k, val] : f->extra.items()) r.body[k] = val;
  return r;
}

// Test control: the media fields of an account's last generation requests, as received.
void Service::noteMediaInputs(const std::string& accountId, const std::string& path, const json& body) {
  static const std::set<std::string> fields = {"media_inputs", "image_urls", "images", "videos", "audios", "image",
                                               "image_url", "content", "input_reference", "first_frame", "last_frame",
                                               "reference_images", "asset_ids"};
  json inputs = json::object();
  for (auto& [k, val] : body.items())
    if (fields.count(k)) inputs[k] = val;
  std::lock_guard<std::mutex> lock(controlMutex_);
  auto& kept = mediaInputs_[accountId];
  kept.push_back({{"path", path}, {"model", body.value("model", json())}, {"inputs", inputs}});
  while (kept.size() > 20) kept.pop_front();
}

std::string Service::subjectOfControl(const json& b, std::string* owner) {
  if (b.contains("token") && b["token"].is_string()) {
    std::string token = b["token"].get<std::string>();
    std::string h = sha256Hex(token);
    if (owner) {
      auto acc = accountByToken(token, nullptr);
      if (!acc) {
        auto row = db_->one("SELECT account_id FROM tokens WHERE hash = ?", {h});
        if (row) *owner = asText((*row)[0]);
      } else {
        *owner = acc->id;
      }
    }
    return "t:" + h;
  }
  if (b.contains("relayKey") && b["relayKey"].is_string()) {
    std::string h = sha256Hex(b["relayKey"].get<std::string>());
    if (owner) *owner = "relay:" + h.substr(0, 24);
    return "k:" + h;
  }
  return {};
}

Reply Service::routeControl(const Request& req, const std::vector<std::string>& seg) {
  if (!config_.testControl) return notFound();
  const std::string op = seg.size() >= 2 ? seg[1] : "";
  json b = json::object();
  if (req.method == "POST") {
    auto parsed = parseJsonObject(req.body.empty() ? "{}" : req.body);
    if (!parsed) return badRequest("invalid_request_body", "control body must be a JSON object");
    b = *parsed;
  } else {
    for (auto& [k, val] : req.query) b[k] = val;
  }
  std::string owner;
  const std::string subject = subjectOfControl(b, &owner);
  auto needSubject = [&]() -> std::optional<Reply> {
    if (subject.empty()) return badRequest("missing_subject", "token or relayKey is required");
    return std::nullopt;
  };

  if (req.method == "POST" && op == "faults") {
    if (auto e = needSubject()) return *e;
    Fault f;
    f.action = str(b, "action").empty() ? "error" : str(b, "action");
    static const std::set<std::string> actions = {"error", "hold", "cutoff", "fail"};
    if (!actions.count(f.action)) return badRequest("invalid_action", "unknown fault action");
    f.subject = f.action == "fail" ? subject + "#task" : subject;
    f.path = str(b, "path");
    f.method = str(b, "method");
    f.code = str(b, "code");
    f.message = str(b, "message");
    f.status = static_cast<int>(num(b, "status").value_or(0));
    f.times = static_cast<int>(num(b, "times").value_or(1));
    f.retryAfterMs = static_cast<int64_t>(num(b, "retryAfterMs").value_or(-1));
    f.holdMs = static_cast<int64_t>(num(b, "holdMs").value_or(30000));
    if (b.contains("pointsBalance")) f.extra = {{"pointsBalance", b["pointsBalance"]}};
    std::lock_guard<std::mutex> lock(controlMutex_);
    faults_.push_back(f);
    return ok({{"ok", true}});
  }
  if (req.method == "POST" && op == "clear") {
    std::lock_guard<std::mutex> lock(controlMutex_);
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(),
                                 [&](const Fault& f) { return subject.empty() || f.subject == subject || f.subject == subject + "#task"; }),
                  faults_.end());
    if (subject.empty()) variants_.clear(), scripts_.clear();
    else variants_.erase(subject), scripts_.erase(subject);
    return ok({{"ok", true}});
  }
  if (req.method == "POST" && op == "variants") {
    if (auto e = needSubject()) return *e;
    std::lock_guard<std::mutex> lock(controlMutex_);
    json& slot = variants_[subject];
    if (!slot.is_object()) slot = json::object();
    for (auto& [k, val] : b.items())
      if (k != "token" && k != "relayKey") slot[k] = val;
    return ok({{"ok", true}, {"variants", slot}});
  }
  if (req.method == "POST" && op == "chat-replies") {
    if (auto e = needSubject()) return *e;
    if (!b["replies"].is_array()) return badRequest("invalid_replies", "replies must be a list of texts");
    std::lock_guard<std::mutex> lock(controlMutex_);
    for (const auto& r : b["replies"]) scripts_[subject].push_back(r.is_string() ? r.get<std::string>() : r.dump());
    return ok({{"ok", true}, {"queued", scripts_[subject].size()}});
  }
  if (req.method == "POST" && op == "release") {
    // Held answers wake up; stuck tasks of the subject (or all) start working.
    {
      std::lock_guard<std::mutex> lock(controlMutex_);
      ++releaseGeneration_;
      if (!subject.empty() && variants_.count(subject)) variants_[subject].erase("stickTasks");
      if (subject.empty())
        for (auto& [k, val] : variants_) val.erase("stickTasks");
    }
    controlCv_.notify_all();
    auto rows = subject.empty() ? db_->query("SELECT id FROM ops WHERE stuck = 1")
                                : db_->query("SELECT id FROM ops WHERE stuck = 1 AND owner = ?", {owner});
    for (auto& row : rows) {
      db_->exec("UPDATE ops SET stuck = 0 WHERE id = ?", {row[0]});
      enqueue(asText(row[0]));
    }
    return ok({{"ok", true}, {"released", rows.size()}});
  }
  if (req.method == "POST" && op == "expire-token") {
    if (!b["token"].is_string()) return badRequest("missing_token", "token is required");
    db_->exec("UPDATE tokens SET expires_at = 0 WHERE hash = ?", {sha256Hex(b["token"].get<std::string>())});
    return ok({{"ok", true}});
  }
  if (req.method == "POST" && op == "relay-keys") {
    if (!b["key"].is_string() || b["key"].get<std::string>().empty()) return badRequest("missing_key", "key is required");
    std::lock_guard<std::mutex> lock(controlMutex_);
    relayKeyHashes_.push_back(sha256Hex(b["key"].get<std::string>()));
    return ok({{"ok", true}});
  }
  if (req.method == "POST" && op == "grant") {
    int64_t balance = 0;
    std::string err = grantPoints(str(b, "account"), static_cast<int64_t>(num(b, "points").value_or(0)), &balance);
    if (!err.empty()) return badRequest("grant_failed", err);
    return ok({{"ok", true}, {"starBalance", balance}});
  }
  if (req.method == "POST" && op == "set-balance") {
    auto acc = accountByName(str(b, "account"));
    if (!acc) return jsonError(404, "account_not_found", "no such account");
    db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {static_cast<int64_t>(num(b, "points").value_or(0)), acc->id});
    return ok({{"ok", true}});
  }
  if (req.method == "GET" && op == "counters") {
    std::string key = str(b, "requestId");
    if (key.empty()) key = str(b, "key");
    if (key.empty()) return badRequest("missing_key", "requestId is required");
    auto rows = db_->query("SELECT id, status, repeats, runs, kind, owner FROM ops WHERE request_id = ?", {key});
    int64_t charges = 0, refunds = 0, repeats = 0, runs = 0;
    json tasks = json::array();
    for (auto& row : rows) {
      repeats += asInt(row[2]);
      runs += asInt(row[3]);
      tasks.push_back({{"taskId", asText(row[0])}, {"status", asText(row[1])}, {"kind", asText(row[4])}});
      for (auto& t : db_->query("SELECT type FROM transactions WHERE op_id = ?", {row[0]})) {
        if (asText(t[0]) == "consume") ++charges;
        if (asText(t[0]) == "refund") ++refunds;
      }
    }
    return ok({{"requestId", key}, {"submissions", rows.size()}, {"repeats", repeats}, {"runs", runs},
               {"charges", charges}, {"refunds", refunds}, {"tasks", tasks}});
  }
  if (req.method == "GET" && op == "reset-code") {
    std::lock_guard<std::mutex> lock(controlMutex_);
    auto it = lastResetCodes_.find(normalizeAccountName(str(b, "account")));
    if (it == lastResetCodes_.end()) return jsonError(404, "no_reset_code", "no reset code was issued");
    return ok({{"code", it->second}});
  }
  if (req.method == "GET" && op == "media-inputs") {
    if (auto e = needSubject()) return *e;
    std::lock_guard<std::mutex> lock(controlMutex_);
    json requests = json::array();
    if (auto it = mediaInputs_.find(owner); it != mediaInputs_.end())
      for (const auto& r : it->second) requests.push_back(r);
    return ok({{"requests", requests}});
  }
  if (req.method == "GET" && op == "balance") {
    auto acc = accountByName(str(b, "account"));
    if (!acc && !owner.empty()) acc = accountById(owner);
    if (!acc) return jsonError(404, "account_not_found", "no such account");
    return ok({{"account", acc->account}, {"starBalance", acc->balance}});
  }
  return notFound();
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
