// Accounts: sign-up, sign-in, tokens, password resets and the attempt limits.
#include "service.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "catalog.h"
#include "crypto.h"
#include "hash_lanes.h"
#include "media.h"
#include "service_util.h"

namespace fs = std::filesystem;

namespace mivo::account {

// ---------------------------------------------------------------------------
// Attempt limits and password hashing

int64_t Service::clockNow() const {
  // Zero means the clock runs; any other value is the instant it stands at. The offset applies in
  // both cases. Attempt limits and reset codes go by this clock, while token expiry and the
  // created_at columns use nowMs(), so shifting it does not end sessions.
  const int64_t stopped = clockStoppedAt_.load();
  return (stopped ? stopped : nowMs()) + clockOffsetMs_.load();
}

namespace {

Reply tooManyAttempts(int64_t waitMs) {
  // Both units round up, so the text never names a shorter wait than waitMs: 1,200 ms reads as 2
  // seconds and 61,000 ms as 2 minutes. The exact value still goes to retryLater.
  const std::string after = waitMs < 60000 ? std::to_string(std::max<int64_t>(1, (waitMs + 999) / 1000)) + " 秒"
                                            : std::to_string((waitMs + 59999) / 60000) + " 分钟";
  return retryLater("too_many_attempts", "尝试次数过多，请 " + after + "后再试", waitMs);
}

}  // namespace

// Hashing and checking both go through the one shared HashLanes, with the lane named by the
// caller. The lambdas capture by reference, so run must finish the work before it returns; it
// does, as its result is the hash itself.
std::string Service::hashPasswordBounded(const std::string& password, const std::string& lane) {
  return HashLanes::shared().run(lane, [&] { return hashPassword(password); });
}

bool Service::verifyPasswordBounded(const std::string& password, const std::string& stored, const std::string& lane) {
  return HashLanes::shared().run(lane, [&] { return verifyPassword(password, stored); });
}

namespace {
// The lanes of password hashes: an account's own, every name without an account, sign-ups.
std::string accountLane(const std::string& accountId) { return "account:" + accountId; }
// Names without an account share this single lane instead of getting one each, so made-up names
// cannot create lanes without end. The "account:" prefix keeps an account's lane apart from the
// two fixed ones.
const char* kUnknownNamesLane = "unknown names";
const char* kSignUpLane = "sign-ups";
}  // namespace

// ---------------------------------------------------------------------------
// Accounts

std::optional<Service::Account> Service::accountById(const std::string& id) {
  auto row = db_->one("SELECT id, account, balance, disabled FROM accounts WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return Account{asText((*row)[0]), asText((*row)[1]), asInt((*row)[2]), asInt((*row)[3]) != 0};
}

// The name is normalized here, so callers may pass it as typed. Only the id is looked up by name;
// accountById then loads the row, which keeps the column order of Account in one place.
std::optional<Service::Account> Service::accountByName(const std::string& name) {
  auto row = db_->one("SELECT id FROM accounts WHERE account = ?", {normalizeAccountName(name)});
  if (!row) return std::nullopt;
  return accountById(asText((*row)[0]));
}

// Tokens are stored only as hashes, so the lookup hashes what the caller sent. tokenHash is filled
// before the lookup and is therefore set even when the token proves unknown or expired, but left
// untouched for an empty or over-long token.
std::optional<Service::Account> Service::accountByToken(const std::string& token, std::string* tokenHash) {
  if (token.empty() || token.size() > 512) return std::nullopt;
  std::string h = sha256Hex(token);
  if (tokenHash) *tokenHash = h;
  auto row = db_->one("SELECT account_id FROM tokens WHERE hash = ? AND expires_at > ?", {h, nowMs()});
  if (!row) return std::nullopt;
  return accountById(asText((*row)[0]));
}

// The plain token exists only in this return value; the table gets its SHA-256, so a lost token
// cannot be read back and has to be replaced by a new sign-in.
std::string Service::issueToken(const std::string& accountId) {
  std::string token = randomHex(32);
  db_->exec("INSERT INTO tokens (hash, account_id, expires_at, created_at) VALUES (?, ?, ?, ?)",
            {sha256Hex(token), accountId, nowMs() + kTokenLifetimeMs, nowMs()});
  return token;
}

json Service::sessionAnswer(const Account& a, const std::string& token) {
  json user = {{"id", a.id}, {"account", a.account}};
  // An account name is either a phone number or an email address, and the "@" tells which field
  // the client gets.
  if (a.account.find('@') == std::string::npos) user["phone"] = a.account;
  else user["email"] = a.account;
  json out = {{"ok", true}, {"user", user}, {"starBalance", a.balance}};
  // Left out when empty: /api/auth/me answers for a session whose token the client already holds.
  if (!token.empty()) out["token"] = token;
  return out;
}

// Returns an empty string on success and otherwise the reason. balanceOut is written only on
// success, after the transaction has finished.
std::string Service::grantPoints(const std::string& name, int64_t points, int64_t* balanceOut) {
  auto acc = accountByName(name);
  if (!acc) return "no such account";
  if (points <= 0 || points > 100000000) return "points must be a positive whole number";
  int64_t balance = db_->transaction([&] {
    // The balance is read again inside the transaction because the one in acc may be out of date
    // by now; adding to that older value could undo a charge or a grant made in between.
    auto row = db_->one("SELECT balance FROM accounts WHERE id = ?", {acc->id});
    int64_t b = asInt((*row)[0]) + points;
    db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {b, acc->id});
    // Each grant leaves a ledger row with the balance after it: 100 points on a balance of 50
    // record stars 100 and balance_after 150. Both writes share the transaction, so the balance
    // and its ledger cannot drift apart.
    db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
              "(?, ?, 'grant', ?, ?, NULL, ?)",
              {"tx_" + randomHex(10), acc->id, points, b, nowMs()});
    return b;
  });
  if (balanceOut) *balanceOut = balance;
  return {};
}



// Registers the account routes; the handlers capture this, so the service must outlive them. The
// handlers under AuthRule::account dereference caller.account without a check and rely on that
// rule to have filled it in; moved to AuthRule::guest they could read an empty optional.
void Service::add_auth_routes() {
  // Sign-up and sign-in take the same body.
  auto sign_in = [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    // The third path segment, "register" or "login", picks the branch, since both routes run this
    // one handler.
    const std::string sub = c.seg[2];
    auto bodyObject = [&]() -> std::optional<json> { return parseJsonObject(req.body); };
    auto body = bodyObject();
    if (!body) return invalidBody();
    // Indexing a missing key gives null, which is not a string, so an absent field and one of the
    // wrong type are refused alike.
    if (!(*body)["account"].is_string() || !(*body)["password"].is_string())
      return badRequest("invalid_request_body", "请填写账号和密码");
    std::string name = normalizeAccountName((*body)["account"].get<std::string>());
    std::string password = (*body)["password"].get<std::string>();
    // Over-long input gets the same answer as a wrong password, before it costs a hash or takes up
    // a counter.
    if (sub == "login" && (name.size() > kMaxAccountNameLength || password.size() > 1024))
      return jsonError(401, "invalid_credentials", "账号或密码不正确");
    if (sub == "register") {
      if (!isValidAccountName(name)) return badRequest("account_must_be_phone_or_email", "请输入正确的手机号或邮箱");
      if (password.size() < 6) return badRequest("password_too_short", "密码至少 6 位");
      if (password.size() > 1024) return badRequest("password_too_long", "密码过长");
      // Hashed before the transaction, so the slow work does not hold the database. The price is a
      // hash spent even when the name turns out to be taken.
      std::string hash = hashPasswordBounded(password, kSignUpLane);
      std::string id = "u_" + randomHex(8);
      bool created = db_->transaction([&] {
        // Checked in the same transaction as the insert, so two sign-ups for one name cannot both
        // find it free. Returning false ends in the 409 below, with nothing written.
        if (db_->one("SELECT 1 FROM accounts WHERE account = ?", {name})) return false;
        db_->exec("INSERT INTO accounts (id, account, password, balance, created_at) VALUES (?, ?, ?, ?, ?)",
                  {id, name, hash, config_.signUpGrant, nowMs()});
        // The starting balance gets a ledger row like any other grant; with a grant of zero there
        // is nothing to record.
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
    // Counted before the hash: a right password gives the attempt back.
    auto row = db_->one("SELECT id, password FROM accounts WHERE account = ?", {name});
    // An empty id stands for a name without an account: takeSignIn then counts by name in its
    // fixed table instead of adding an account entry.
    const std::string id = row ? asText((*row)[0]) : std::string();
    if (int64_t wait = limits_.takeSignIn(id, name, clockNow())) return tooManyAttempts(wait);
    // An unknown account costs one hash too, so on a quiet service the answer tells nothing by its time.
    const std::string lane = row ? accountLane(id) : kUnknownNamesLane;
    // The final test on row matters: without it, a password that happened to match the dummy hash
    // would pass as verified with no account behind it.
    bool verified = verifyPasswordBounded(password, row ? asText((*row)[1]) : dummyPasswordHash_, lane) && row;
    if (!verified) return jsonError(401, "invalid_credentials", "账号或密码不正确");
    limits_.clearSignIn(id);
    auto acc = accountById(asText((*row)[0]));
    // Told only after the right password, so a caller who does not know it sees the ordinary
    // wrong-credentials answer and does not learn that the account is disabled.
    if (acc->disabled) return jsonError(403, "user_disabled", "账号已被停用，请联系管理员");
    return ok(sessionAnswer(*acc, issueToken(acc->id)));
  };
  add_route({"POST", "/api/auth/register", kSmallBody, AuthRule::guest, false, sign_in});
  add_route({"POST", "/api/auth/login", kSmallBody, AuthRule::guest, false, sign_in});
  add_route({"GET", "/api/auth/me", kSmallBody, AuthRule::account, false,
             [this](RouteCall& c) { return ok(sessionAnswer(*c.caller.account, "")); }});
  add_route({"GET", "/api/auth/dev-session", kSmallBody, AuthRule::guest, false, [this](RouteCall& c) -> Reply {
    if (!config_.devSession) return notFound();
    const std::string devName = "dev@mivo.local";
    auto acc = accountByName(devName);
    // The first call creates the account and later calls reuse it, each with a fresh token. Its
    // password is random and kept only as a hash, so this route is the way in.
    if (!acc) {
      std::string id = "u_" + randomHex(8);
      db_->transaction([&] {
        db_->exec("INSERT INTO accounts (id, account, password, balance, created_at) VALUES (?, ?, ?, ?, ?)",
                  {id, devName, hashPasswordBounded(randomHex(16), kSignUpLane), config_.signUpGrant, nowMs()});
        db_->exec("INSERT INTO transactions (id, account_id, type, stars, balance_after, op_id, created_at) VALUES "
                  "(?, ?, 'grant', ?, ?, NULL, ?)",
                  {"tx_" + randomHex(10), id, config_.signUpGrant, config_.signUpGrant, nowMs()});
      });
      acc = accountById(id);
    }
    return ok(sessionAnswer(*acc, issueToken(acc->id)));
  }});
  add_route({"POST", "/api/auth/password/reset/request", kSmallBody, AuthRule::guest, false, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    auto bodyObject = [&]() -> std::optional<json> { return parseJsonObject(req.body); };
    auto body = bodyObject();
    if (!body) return invalidBody();
    if (!(*body)["account"].is_string()) return badRequest("invalid_request_body", "请填写账号");
    std::string name = normalizeAccountName((*body)["account"].get<std::string>());
    if (!isValidAccountName(name)) return badRequest("account_must_be_phone_or_email", "请输入正确的手机号或邮箱");
    // A name without an account skips the block and gets the same ok as one for which a code was
    // made.
    if (auto acc = accountByName(name)) {
      // A waiting code stays: a request, the owner's or anyone's, neither replaces it nor counts.
      const int64_t now = clockNow();
      std::string code;
      int64_t wait = db_->transaction([&]() -> int64_t {
        // A code is waiting while it is unexpired and has tries left. Returning 0 here leaves code
        // empty, which is how the steps after the transaction know that nothing new was made.
        if (db_->one("SELECT 1 FROM reset_codes WHERE account_id = ? AND expires_at > ? AND tries < ?",
                     {acc->id, now, kResetCodeMaxTries}))
          return 0;
        if (int64_t w = limits_.takeResetCode(acc->id, now)) return w;
        code = randomDigits(8);
        // Replaces an expired or used-up code and starts its tries at 0 again. The account id is
        // hashed along with the digits, so the same code made for two accounts gives different
        // hashes, and a stored hash fits only its own account.
        db_->exec("INSERT OR REPLACE INTO reset_codes (account_id, code_hash, expires_at, tries) VALUES (?, ?, ?, 0)",
                  {acc->id, sha256Hex(acc->id + ":" + code), now + kResetCodeLifetimeMs});
        return 0;
      });
      if (wait) return tooManyAttempts(wait);
      if (!code.empty()) {
        logLine("password reset code for " + name + ": " + code + " (valid 15 minutes)");
        if (config_.testControl) {
          std::lock_guard<std::mutex> lock(control_.mutex);
          control_.last_reset_codes[name] = code;
        }
      }
    }
    return ok({{"ok", true}});
  }});
  add_route({"POST", "/api/auth/password/reset/complete", kSmallBody, AuthRule::guest, false, [this](RouteCall& c) -> Reply {
    const Request& req = c.req;
    auto bodyObject = [&]() -> std::optional<json> { return parseJsonObject(req.body); };
    auto body = bodyObject();
    if (!body) return invalidBody();
    if (!(*body)["account"].is_string() || !(*body)["code"].is_string() || !(*body)["newPassword"].is_string())
      return badRequest("invalid_request_body", "请填写账号、重置码和新密码");
    std::string name = normalizeAccountName((*body)["account"].get<std::string>());
    std::string code = trim((*body)["code"].get<std::string>());
    std::string password = (*body)["newPassword"].get<std::string>();
    // The new password is checked before the code is looked at, so one that is too short or too
    // long neither uses the code up nor costs a try.
    if (password.size() < 6) return badRequest("password_too_short", "密码至少 6 位");
    if (password.size() > 1024) return badRequest("password_too_long", "密码过长");
    if (name.size() > kMaxAccountNameLength) return badRequest("invalid_or_expired_reset_code", "重置码无效或已过期");
    // Each code takes a few tries; codes are made a few at a time, so guessing stays slow.
    auto acc = accountByName(name);
    if (!acc) return badRequest("invalid_or_expired_reset_code", "重置码无效或已过期");
    // The code is taken in the transaction; the new password is hashed after it.
    const int64_t now = clockNow();
    // An empty outcome means the code was right and has been taken; anything else is the error
    // code to answer. A wrong try returns normally instead of throwing, so that its count is
    // committed.
    std::string outcome = db_->transaction([&]() -> std::string {
      auto row = db_->one("SELECT code_hash, expires_at, tries FROM reset_codes WHERE account_id = ?", {acc->id});
      if (!row || asInt((*row)[1]) <= now) return "invalid_or_expired_reset_code";
      if (asInt((*row)[2]) >= kResetCodeMaxTries) return "reset_code_locked";
      if (!constantTimeEquals(asText((*row)[0]), sha256Hex(acc->id + ":" + code))) {
        db_->exec("UPDATE reset_codes SET tries = tries + 1 WHERE account_id = ?", {acc->id});
        // The row was read before the update, hence the + 1: the wrong guess that uses up the last
        // try is already answered as locked, not only the one after it.
        return asInt((*row)[2]) + 1 >= kResetCodeMaxTries ? "reset_code_locked" : "invalid_or_expired_reset_code";
      }
      // Deleted in the transaction that checked it, so one code completes at most one reset.
      db_->exec("DELETE FROM reset_codes WHERE account_id = ?", {acc->id});
      return "";
    });
    if (!outcome.empty()) {
      if (outcome == "reset_code_locked") return badRequest(outcome, "错误次数过多，请重新提交找回申请");
      return badRequest(outcome, "重置码无效或已过期");
    }
    // The code proves the owner: whatever others tried on this account is forgotten.
    limits_.clearAccount(acc->id);
    std::string hash = hashPasswordBounded(password, accountLane(acc->id));
    // The new password and the removal of the tokens are committed together, so no session opened
    // under the old password outlasts it. No token is issued here; the client has to sign in with
    // the new password.
    db_->transaction([&] {
      db_->exec("UPDATE accounts SET password = ? WHERE id = ?", {hash, acc->id});
      db_->exec("DELETE FROM tokens WHERE account_id = ?", {acc->id});
    });
    logLine("password reset completed for " + acc->id);
    return ok({{"ok", true}});
  }});
  add_route({"POST", "/api/auth/password/change", kSmallBody, AuthRule::account, false, [this](RouteCall& c) -> Reply {
    const auto& acc = c.caller.account;
    auto body = parseJsonObject(c.req.body);
    if (!body) return invalidBody();
    if (!(*body)["currentPassword"].is_string() || !(*body)["newPassword"].is_string())
      return badRequest("invalid_request_body", "请填写当前密码和新密码");
    std::string current = (*body)["currentPassword"].get<std::string>();
    std::string next = (*body)["newPassword"].get<std::string>();
    auto row = db_->one("SELECT password FROM accounts WHERE id = ?", {acc->id});
    // The current password is asked for even though the caller is signed in: holding a token alone
    // is not enough to change it. The new one is judged only after this check.
    if (!verifyPasswordBounded(current, asText((*row)[0]), accountLane(acc->id)))
      return badRequest("invalid_current_password", "当前密码不正确");
    if (next.size() < 6) return badRequest("password_too_short", "密码至少 6 位");
    if (next.size() > 1024) return badRequest("password_too_long", "密码过长");
    // Comparing the plain strings is enough, as current has just been verified against the stored
    // hash.
    if (next == current) return badRequest("password_must_change", "新密码不能与原密码相同");
    std::string hash = hashPasswordBounded(next, accountLane(acc->id));
    // This removes every token of the account, including the one this request came with, and the
    // answer carries no new one, so the caller must sign in again.
    db_->transaction([&] {
      db_->exec("UPDATE accounts SET password = ? WHERE id = ?", {hash, acc->id});
      db_->exec("DELETE FROM tokens WHERE account_id = ?", {acc->id});
    });
    return ok({{"ok", true}});
  }});
}

}  // namespace mivo::account
