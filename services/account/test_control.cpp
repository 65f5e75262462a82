// The test control interface: faults, held answers, scripted replies, cut-offs.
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

// ---------------------------------------------------------------------------
// Test control state

std::optional<Service::Fault> Service::takeFault(const std::string& subject, const Request& req) {
  // Faults are tried in the order they were added and the first match wins. An empty method or
  // path in a fault matches any request, and a path matches as a prefix.
  if (!config_.testControl || subject.empty()) return std::nullopt;
  std::lock_guard<std::mutex> lock(control_.mutex);
  for (auto it = control_.faults.begin(); it != control_.faults.end(); ++it) {
    if (it->subject != subject) continue;
    if (!it->method.empty() && it->method != req.method) continue;
    if (!it->path.empty() && !startsWith(req.path, it->path)) continue;
    // Copied before the line below, because erasing the entry invalidates `it`.
    Fault f = *it;
    // A fault with `times` 2 fires twice and is then removed. With 0 or less the count is never
    // touched, so it fires until it is cleared.
    if (it->times > 0 && --it->times == 0) control_.faults.erase(it);
    return f;
  }
  return std::nullopt;
}

// Blocks the calling thread until the time is up, at most ten minutes, or until a `release` call
// covers this subject. The wait gives up the mutex, so other control calls still get through.
void Service::holdAnswer(const std::string& subject, int64_t ms) {
  std::unique_lock<std::mutex> lock(control_.mutex);
  // Both counters are read under the lock before waiting. Earlier releases therefore do not count,
  // and one that arrives during the wait shows up as a changed number.
  const uint64_t gen = releaseGeneration_, own = subjectReleases_[subject];
  control_.cv.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>(ms, 0, 600000)),
                      [&] { return releaseGeneration_ != gen || subjectReleases_[subject] != own; });
}

// Hands out a copy made under the lock, so the caller can read it while another call changes the
// variants. A subject without variants gets an empty object.
json Service::variants(const std::string& subject) {
  if (!config_.testControl) return json::object();
  std::lock_guard<std::mutex> lock(control_.mutex);
  auto it = control_.variants.find(subject);
  return it == control_.variants.end() ? json::object() : it->second;
}

// Each scripted reply is used once, oldest first. Nullopt means none is waiting for this subject.
std::optional<std::string> Service::nextScriptedReply(const std::string& subject) {
  if (!config_.testControl) return std::nullopt;
  std::lock_guard<std::mutex> lock(control_.mutex);
  auto it = control_.scripts.find(subject);
  if (it == control_.scripts.end() || it->second.empty()) return std::nullopt;
  std::string r = it->second.front();
  it->second.pop_front();
  return r;
}


// ---------------------------------------------------------------------------
// Faults and the test control interface

std::optional<Reply> Service::applyFault(const std::string& subject, const Request& req, bool* cutOff) {
  // `takeFault` uses up one of the fault's times and lets go of the mutex before the fault is
  // applied. This matters because `holdAnswer` locks the same non-recursive mutex.
  return applyFault(takeFault(subject, req), subject, cutOff);
}

// There are three outcomes: a reply to send instead of the normal answer; nullopt with `*cutOff`
// set; or nullopt with `*cutOff` untouched, which is also the result without a fault. The flag is
// never reset here, so the caller must start it at false.
std::optional<Reply> Service::applyFault(const std::optional<Fault>& f, const std::string& subject, bool* cutOff) {
  if (!f) return std::nullopt;
  if (f->action == "drop") {
    *cutOff = true;
    return std::nullopt;
  }
  // The wait happens inside this call. Afterwards the result is the same as if there had been no
  // fault.
  if (f->action == "hold" || f->action == "delay") {
    holdAnswer(subject, f->holdMs);
    return std::nullopt;
  }
  if (f->action == "cutoff") {
    *cutOff = true;
    return std::nullopt;
  }
  // Any other action becomes an error reply, with 500 and "test_fault" where the fault names no
  // status or code.
  Reply r = jsonError(f->status ? f->status : 500, f->code.empty() ? "test_fault" : f->code,
                      f->message.empty() ? "测试故障" : f->message);
  // A negative value stands for "not given"; 0 is a real wait and is sent.
  if (f->retryAfterMs >= 0) {
    r.body["retryAfterMs"] = f->retryAfterMs;
    r.headers["x-mivo-retry-after-ms"] = std::to_string(f->retryAfterMs);
  }
  // Merged last, so a field here replaces one of the same name set above.
  if (f->extra.is_object())
    for (auto& [k, val] : f->extra.items()) r.body[k] = val;
  return r;
}

// Test control: the prompt and media fields of an account's last generation requests, as received.
void Service::noteMediaInputs(const std::string& accountId, const std::string& path, const json& body) {
  // Names the request fields worth keeping; the rest of the body is not recorded under `inputs`.
  static const std::set<std::string> fields = {"media_inputs", "image_urls", "images", "videos", "audios", "image",
                                               "image_url", "content", "input_reference", "first_frame", "last_frame",
                                               "reference_images", "asset_ids"};
  json inputs = json::object();
  for (auto& [k, val] : body.items())
    if (fields.count(k)) inputs[k] = val;
  // The fields are picked out before locking, so the mutex is held just for the update of the
  // list.
  std::lock_guard<std::mutex> lock(control_.mutex);
  auto& kept = control_.media_inputs[accountId];
  // A missing model or prompt is recorded as null. The list keeps the newest 20 requests of the
  // account: the 21st pushes out the first.
  kept.push_back({{"path", path}, {"model", body.value("model", json())}, {"prompt", body.value("prompt", json())}, {"inputs", inputs}});
  while (kept.size() > 20) kept.pop_front();
}

// Turns the credential in a control call into the subject that faults, variants and scripts are
// filed under: "t:" or "k:" plus its hash. A token wins over a relay key. With neither, the
// subject is empty, which `clear` and `release` take to mean everyone.
std::string Service::subjectOfControl(const json& b, std::string* owner) {
  if (b.contains("token") && b["token"].is_string()) {
    std::string token = b["token"].get<std::string>();
    std::string h = sha256Hex(token);
    if (owner) {
      auto acc = accountByToken(token, nullptr);
      if (!acc) {
        // This query ignores `expires_at`, so a token expired through `expire-token` still names
        // its account. If there is no row, `*owner` stays as the caller set it.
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
    // The owner carries just the first 24 characters of the hash, while the subject carries all of
    // it, so the two are not interchangeable. `release` and `media-inputs` look things up by
    // owner.
    if (owner) *owner = "relay:" + h.substr(0, 24);
    return "k:" + h;
  }
  return {};
}

// Test control takes its arguments from a JSON body (POST) or the query (GET) and names whose
// faults they are by a token or relay key.
Service::RouteHandler Service::control(std::function<Reply(ControlCall&)> handler) {
  // The handler is captured by copy because the route is called long after `control` has returned.
  return [this, handler](RouteCall& c) -> Reply {
    json b = json::object();
    if (c.req.method == "POST") {
      // An empty POST body counts as {}, so calls that need no arguments can be sent without one.
      auto parsed = parseJsonObject(c.req.body.empty() ? "{}" : c.req.body);
      if (!parsed) return badRequest("invalid_request_body", "control body must be a JSON object");
      b = *parsed;
    } else {
      // Query arguments go into the same object as body fields would, so handlers read both in one
      // way.
      for (auto& [k, val] : c.req.query) b[k] = val;
    }
    std::string owner;
    const std::string subject = subjectOfControl(b, &owner);
    // The call refers to locals of this lambda. A handler must not keep it, or references from it,
    // after returning.
    ControlCall k{c.req, b, subject, owner};
    return handler(k);
  };
}

void Service::add_control_routes() {
  // Gives each control route the same path prefix, body limit and access rule, and wraps its
  // handler with `control`, so handlers always start from a parsed object.
  auto add_control = [this](const char* method, const char* op, std::function<Reply(ControlCall&)> handler) {
    add_route({method, std::string("/__control/") + op, kSmallBody, AuthRule::test_control, false,
               control(std::move(handler))});
  };
  // Queues a fault for one subject. It takes effect when `takeFault` next matches it; the values
  // stored here are not checked beyond the action's name.
  add_control("POST", "faults", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    const std::string& subject = k.subject;
    if (auto e = k.need_subject()) return *e;
    Fault f;
    f.action = str(b, "action").empty() ? "error" : str(b, "action");
    static const std::set<std::string> actions = {"error", "hold", "delay", "drop", "cutoff", "fail"};
    if (!actions.count(f.action)) return badRequest("invalid_action", "unknown fault action");
    // "fail" faults are filed under a name of their own, so a lookup with the plain subject passes
    // them by and does not use up their count. They are found by asking for the subject with
    // "#task".
    f.subject = f.action == "fail" ? subject + "#task" : subject;
    f.path = str(b, "path");
    f.method = str(b, "method");
    f.code = str(b, "code");
    f.message = str(b, "message");
    f.status = static_cast<int>(num(b, "status").value_or(0));
    // One use unless the caller says otherwise; an explicit 0 makes the fault last until `clear`.
    f.times = static_cast<int>(num(b, "times").value_or(1));
    // -1 marks "no retry hint" for `applyFault`. A hold lasts 30 seconds by default, and
    // `holdAnswer` limits longer ones.
    f.retryAfterMs = static_cast<int64_t>(num(b, "retryAfterMs").value_or(-1));
    f.holdMs = static_cast<int64_t>(num(b, "holdMs").value_or(30000));
    if (b.contains("pointsBalance")) f.extra = {{"pointsBalance", b["pointsBalance"]}};
    std::lock_guard<std::mutex> lock(control_.mutex);
    control_.faults.push_back(f);
    return ok({{"ok", true}});
  });
  // Removes what was set up for one subject, its "#task" faults included, or for all subjects when
  // none is named. Answers already being held stay held: waking them takes `release`.
  add_control("POST", "clear", [this](ControlCall& k) -> Reply {
    const std::string& subject = k.subject;
    std::lock_guard<std::mutex> lock(control_.mutex);
    auto& faults = control_.faults;
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [&](const Fault& f) {
                                  return subject.empty() || f.subject == subject || f.subject == subject + "#task";
                                }),
                 faults.end());
    // The comma joins two calls into one statement, which lets the `else` below still belong to
    // this `if`.
    if (subject.empty()) control_.variants.clear(), control_.scripts.clear();
    else control_.variants.erase(subject), control_.scripts.erase(subject);
    return ok({{"ok", true}});
  });
  add_control("POST", "variants", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    const std::string& subject = k.subject;
    if (auto e = k.need_subject()) return *e;
    std::lock_guard<std::mutex> lock(control_.mutex);
    // The first use creates a null slot, which is turned into an object. Later calls merge into
    // it: new keys are added, equal keys replaced, the others kept.
    json& slot = control_.variants[subject];
    if (!slot.is_object()) slot = json::object();
    // The token or relay key only names the subject, so it is not stored as a variant.
    for (auto& [k, val] : b.items())
      if (k != "token" && k != "relayKey") slot[k] = val;
    return ok({{"ok", true}, {"variants", slot}});
  });
  add_control("POST", "chat-replies", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    const std::string& subject = k.subject;
    if (auto e = k.need_subject()) return *e;
    // `[]` adds a null when the key is missing, so that case fails the array test too and gets the
    // same 400.
    if (!b["replies"].is_array()) return badRequest("invalid_replies", "replies must be a list of texts");
    std::lock_guard<std::mutex> lock(control_.mutex);
    // Replies go behind those still waiting. An entry that is not a string is queued as its JSON
    // text, so {"a":1} is answered as those very characters.
    for (const auto& r : b["replies"]) control_.scripts[subject].push_back(r.is_string() ? r.get<std::string>() : r.dump());
    return ok({{"ok", true}, {"queued", control_.scripts[subject].size()}});
  });
  add_control("POST", "release", [this](ControlCall& k) -> Reply {
    const std::string& subject = k.subject;
    const std::string& owner = k.owner;
    // Held answers wake up; stuck tasks of the subject (or all) start working.
    {
      // The counters change under the mutex that `holdAnswer` waits with. Without it, a waiter
      // could test its condition, miss the change and sleep through the notify. The block ends the
      // lock before the database work below.
      std::lock_guard<std::mutex> lock(control_.mutex);
      // Another test's release leaves this subject's held answers alone.
      if (subject.empty()) ++releaseGeneration_;
      else ++subjectReleases_[subject];
      // `stickTasks` is dropped before the stuck tasks are queued again further down; keep that
      // order.
      if (!subject.empty() && control_.variants.count(subject)) control_.variants[subject].erase("stickTasks");
      if (subject.empty())
        for (auto& [k, val] : control_.variants) val.erase("stickTasks");
    }
    // All held answers share one condition variable, so all are woken. Those of other subjects see
    // their counters unchanged and go back to waiting.
    control_.cv.notify_all();
    // Rows are matched by owner, because `ops` stores the owner and not the hashed subject.
    auto rows = subject.empty() ? db_->query("SELECT id FROM ops WHERE stuck = 1")
                                : db_->query("SELECT id FROM ops WHERE stuck = 1 AND owner = ?", {owner});
    for (auto& row : rows) {
      // The flag is cleared before the row is loaded, so the operation that is queued no longer
      // reads as stuck.
      db_->exec("UPDATE ops SET stuck = 0 WHERE id = ?", {row[0]});
      if (auto op = loadOp(asText(row[0]))) enqueue(*op);
    }
    return ok({{"ok", true}, {"released", rows.size()}});
  });
  // Sets the expiry to 0, a time long past, but keeps the row, so `subjectOfControl` can still
  // find the owner. An unknown token changes nothing and is answered with ok as well.
  add_control("POST", "expire-token", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    if (!b["token"].is_string()) return badRequest("missing_token", "token is required");
    db_->exec("UPDATE tokens SET expires_at = 0 WHERE hash = ?", {sha256Hex(b["token"].get<std::string>())});
    return ok({{"ok", true}});
  });
  // Stores the key's hash, in the same form `subjectOfControl` computes, and not the key. The list
  // is changed under the control mutex.
  add_control("POST", "relay-keys", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    if (!b["key"].is_string() || b["key"].get<std::string>().empty()) return badRequest("missing_key", "key is required");
    std::lock_guard<std::mutex> lock(control_.mutex);
    relayKeyHashes_.push_back(sha256Hex(b["key"].get<std::string>()));
    return ok({{"ok", true}});
  });
  add_control("POST", "grant", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    int64_t balance = 0;
    // An empty string from `grantPoints` means success; otherwise it is the reason, passed on in
    // the reply. Fractions of points are cut off: 2.9 grants 2.
    std::string err = grantPoints(str(b, "account"), static_cast<int64_t>(num(b, "points").value_or(0)), &balance);
    if (!err.empty()) return badRequest("grant_failed", err);
    return ok({{"ok", true}, {"starBalance", balance}});
  });
  add_control("POST", "set-balance", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    auto acc = accountByName(str(b, "account"));
    if (!acc) return jsonError(404, "account_not_found", "no such account");
    // Overwrites the balance directly and adds no row to `transactions`, so the charges and
    // refunds shown by `counters` do not move.
    db_->exec("UPDATE accounts SET balance = ? WHERE id = ?", {static_cast<int64_t>(num(b, "points").value_or(0)), acc->id});
    return ok({{"ok", true}});
  });
  // Shows what became of one request id: how many operations it made, how often they ran and how
  // they were billed. One id can match several rows, so repeats and runs are sums over them.
  add_control("GET", "counters", [this](ControlCall& k) -> Reply {
    json& b = k.body;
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
      // Counts transactions, not amounts: an operation charged once and then refunded adds 1 to
      // both charges and refunds.
      for (auto& t : db_->query("SELECT type FROM transactions WHERE op_id = ?", {row[0]})) {
        if (asText(t[0]) == "consume") ++charges;
        if (asText(t[0]) == "refund") ++refunds;
      }
    }
    // The request's note, read without making one: null until it has arrived (or been looked up).
    auto arrival = arrivalState(key);
    return ok({{"requestId", key}, {"submissions", rows.size()}, {"repeats", repeats}, {"runs", runs},
               {"charges", charges}, {"refunds", refunds}, {"tasks", tasks},
               {"arrival", arrival ? json(*arrival) : json(nullptr)}});
  });
  // Ages the subject's request notes (one id, or all) by `byMs`, then prunes as the hourly pass
  // does (unless `prune` is false).
  add_control("POST", "age-arrivals", [this](ControlCall& k) -> Reply {
    if (auto e = k.need_subject()) return *e;
    // Without `requestId` an empty string is passed, which selects all of the owner's notes.
    // Without `byMs` nothing is aged and only the pruning is left.
    auto [aged, kept] = ageArrivals(k.owner, str(k.body, "requestId"), static_cast<int64_t>(num(k.body, "byMs").value_or(0)),
                                    flag(k.body, "prune", true));
    return ok({{"aged", aged}, {"kept", kept}});
  });
  // The clock of the attempt limits and reset codes: stopped, started again, moved on.
  add_control("POST", "clock", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    // 0 in `clockStoppedAt_` means the clock runs. Leaving out `stop` keeps the current state,
    // while a second stop freezes it anew at the present time.
    if (b["stop"].is_boolean()) clockStoppedAt_ = b["stop"].get<bool>() ? nowMs() : 0;
    // Advances add up: two calls with 60000 move the offset by 120000. Starting the clock again
    // does not reset the offset.
    clockOffsetMs_ += static_cast<int64_t>(num(b, "advanceMs").value_or(0));
    return ok({{"ok", true}, {"now", clockNow()}});
  });
  add_control("GET", "reset-code", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    std::lock_guard<std::mutex> lock(control_.mutex);
    // The name goes through `normalizeAccountName` before the lookup, so the code is not missed
    // over a difference that function evens out.
    auto it = control_.last_reset_codes.find(normalizeAccountName(str(b, "account")));
    if (it == control_.last_reset_codes.end()) return jsonError(404, "no_reset_code", "no reset code was issued");
    return ok({{"code", it->second}});
  });
  add_control("GET", "media-inputs", [this](ControlCall& k) -> Reply {
    const std::string& owner = k.owner;
    if (auto e = k.need_subject()) return *e;
    std::lock_guard<std::mutex> lock(control_.mutex);
    json requests = json::array();
    // `find` is used so that reading creates no entry. An owner without recorded requests gets an
    // empty list, not an error; otherwise the oldest comes first.
    if (auto it = control_.media_inputs.find(owner); it != control_.media_inputs.end())
      for (const auto& r : it->second) requests.push_back(r);
    return ok({{"requests", requests}});
  });
  add_control("GET", "balance", [this](ControlCall& k) -> Reply {
    json& b = k.body;
    const std::string& owner = k.owner;
    auto acc = accountByName(str(b, "account"));
    // Falls back to the owner of the given token when `account` is missing or unknown.
    if (!acc && !owner.empty()) acc = accountById(owner);
    if (!acc) return jsonError(404, "account_not_found", "no such account");
    return ok({{"account", acc->account}, {"starBalance", acc->balance}});
  });
  // Other names under the prefix get the usual 404, behind the same access rule. As `control`
  // wraps this one too, a POST with a malformed body is answered with 400 first.
  add_route({"", "/__control/*", kSmallBody, AuthRule::test_control, false,
             control([](ControlCall&) { return notFound(); })});
}


}  // namespace mivo::account
