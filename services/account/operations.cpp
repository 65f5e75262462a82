// Operations (billable work): submit, queue, run, finish, refund.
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
  if (!*repeated && !stuck && s.kind != "chat") enqueue(opId, s.kind);
  return *loadOp(opId);
}

std::optional<Service::Op> Service::waitOp(const std::string& id, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Registered before the read: an end after the read wakes this waiter.
  std::shared_ptr<Waiters> w;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    auto& slot = waiters_[id];
    if (!slot) slot = std::make_shared<Waiters>();
    w = slot;
    ++w->users;
  }
  auto leave = [&] {
    std::lock_guard<std::mutex> lock(waitMutex_);
    auto it = waiters_.find(id);
    if (--w->users == 0 && it != waiters_.end() && it->second == w) waiters_.erase(it);
  };
  auto op = loadOp(id);
  if (!op || isTerminal(op->status)) {
    leave();
    return op;
  }
  std::unique_lock<std::mutex> lock(waitMutex_);
  w->cv.wait_until(lock, deadline, [&] { return w->ended || stopping_; });
  if (w->ended && w->op) return w->op;
  const bool ended = w->ended;
  lock.unlock();
  leave();
  // Shutting down: the caller answers "still running" with the op as it was.
  if (stopping_ && !ended) return op;
  return loadOp(id);
}

void Service::wakeWaiters(const std::string& id) {
  std::shared_ptr<Waiters> w;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return;
    w = it->second;
    waiters_.erase(it);  // a later waiter reads the ended op itself
  }
  auto op = loadOp(id);
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    w->ended = true;
    w->op = std::move(op);
  }
  w->cv.notify_all();
}

namespace {
// Quick work that must not wait behind long renders.
bool isShortKind(const std::string& kind) {
  return kind == "image" || kind == "imageEdit" || kind == "speech" || kind == "voiceClone" || kind == "chat";
}
}  // namespace

void Service::enqueue(const std::string& id, const std::string& kind) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    (isShortKind(kind) ? shortQueue_ : longQueue_).push_back({queueSeq_++, id, kind});
  }
  // Any worker takes short work; long work only the workers outside the short lane.
  if (isShortKind(kind)) queueCv_.notify_one();
  else queueCv_.notify_all();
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
  for (auto& row : db_->query("SELECT id, kind FROM ops WHERE status IN ('queued', 'processing') AND stuck = 0 ORDER BY "
                              "created_at"))
    enqueue(asText(row[0]), asText(row[1]));
  for (int i = 0; i < std::max(1, config_.workers); ++i) workers_.emplace_back([this] { workerLoop(false); });
  workers_.emplace_back([this] { workerLoop(true); });
}

void Service::beginStop() {
  stopping_ = true;
  // Each wait checks the flag under its own mutex: taken once here, no wake-up is lost.
  { std::lock_guard<std::mutex> lock(queueMutex_); }
  queueCv_.notify_all();
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    for (auto& [id, w] : waiters_) w->cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(control_.mutex);
    ++releaseGeneration_;
  }
  control_.cv.notify_all();
}

void Service::stopWorkers() {
  beginStop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
}

bool Service::waitAnswers(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (handling_ > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool Service::waitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  return doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return shortQueue_.empty() && longQueue_.empty() && parked_.empty() && running_ == 0;
  });
}

namespace {
// How often work that met a full disk looks for space again.
constexpr auto kSpaceCheckEvery = std::chrono::milliseconds(500);
}  // namespace

void Service::park(const Queued& task) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (parked_.empty()) parkedRetryAt_ = std::chrono::steady_clock::now() + kSpaceCheckEvery;
  parked_.push_back(task);
}

void Service::takeUpParked() {
  if (parked_.empty() || std::chrono::steady_clock::now() < parkedRetryAt_) return;
  if (noSpaceLeft(mediaDir_ + "/")) {
    parkedRetryAt_ = std::chrono::steady_clock::now() + kSpaceCheckEvery;
    return;
  }
  logLine("space again: " + std::to_string(parked_.size()) + " tasks taken up again");
  for (auto& t : parked_) (isShortKind(t.kind) ? shortQueue_ : longQueue_).push_back({queueSeq_++, t.id, t.kind});
  parked_.clear();
  queueCv_.notify_all();
}

void Service::workerLoop(bool shortOnly) {
  for (;;) {
    Queued task;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      for (;;) {
        if (stopping_) return;
        takeUpParked();
        if (!shortQueue_.empty() || (!shortOnly && !longQueue_.empty())) break;
        if (parked_.empty()) queueCv_.wait(lock);
        else queueCv_.wait_until(lock, parkedRetryAt_);
      }
      // In order of arrival; the short lane takes short work only.
      auto& q = shortOnly || longQueue_.empty() ? shortQueue_
                : shortQueue_.empty() || longQueue_.front().seq < shortQueue_.front().seq ? longQueue_ : shortQueue_;
      task = q.front();
      q.pop_front();
      ++running_;
    }
    const std::string& id = task.id;
    // A full disk leaves the task as it was, charge and all, until there is space again.
    auto parkOn = [&](const DiskFull& e) {
      logLine("disk full: task " + id + " waits for space: " + e.what());
      park(task);
    };
    try {
      runOp(id);
    } catch (const DiskFull& e) {
      parkOn(e);
    } catch (const std::exception& e) {
      logLine(std::string("task ") + id + " failed: " + e.what());
      try {
        // Cut short by the stop, it is taken up again at the next start.
        if (!stopping_) finishOp(id, false, json(), "generation_failed", "生成失败");
      } catch (const DiskFull& full) {
        parkOn(full);
      } catch (const std::exception& again) {
        // Left queued or running: the next start takes it up.
        logLine("task " + id + " could not be ended: " + again.what());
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
      if (stopping_) return;  // taken up again after the restart
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      db_->exec("UPDATE ops SET progress = ? WHERE id = ?", {static_cast<int64_t>(5 + 80 * t / std::max<int64_t>(1, total)), id});
    }
  }
  if (control.contains("fail")) {
    finishOp(id, false, json(), control["fail"].value("code", "generation_failed"),
             control["fail"].value("message", "生成失败"));
    return;
  }
  std::vector<MadeMedia> made;
  auto discard = [&] {
    std::error_code ec;
    for (const auto& m : made) fs::remove(fs::path(mediaDir_) / m.id, ec);
  };
  json result;
  try {
    result = workOp(*op, made);
  } catch (const DiskFull&) {
    discard();
    throw;
  } catch (const std::exception& e) {
    discard();
    if (stopping_) return;  // cut short by the stop: taken up again at the next start
    // A file that found no space is no failure of the work: it runs again once there is space.
    if (noSpaceLeft(mediaDir_ + "/")) throw DiskFull(e.what());
    logLine("task " + id + " (" + op->kind + ") failed: " + e.what());
    finishOp(id, false, json(), "generation_failed", std::string("生成失败：") + e.what());
    return;
  }
  bool ended = false;
  try {
    ended = finishOp(id, true, result, "", "", made);
  } catch (...) {
    discard();
    throw;
  }
  if (!ended) discard();
}

bool Service::finishOp(const std::string& id, bool success, const json& result, const std::string& code,
                       const std::string& msg, const std::vector<MadeMedia>& made) {
  bool ended = false;
  db_->transaction([&] {
    auto op = loadOp(id);
    if (!op || isTerminal(op->status)) return;
    if (success) {
      // The files of the result are recorded with it: an interrupted run leaves none behind.
      for (const auto& m : made) {
        std::error_code ec;
        auto size = fs::file_size(fs::path(mediaDir_) / m.id, ec);
        db_->exec("INSERT INTO media (id, owner, mime, size, name, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                  {m.id, op->owner, m.mime, static_cast<int64_t>(ec ? 0 : size), m.name, nowMs()});
      }
      db_->exec("UPDATE ops SET status = 'succeeded', progress = 100, result = ?, updated_at = ? WHERE id = ?",
                {result.dump(), nowMs(), id});
    } else {
      db_->exec("UPDATE ops SET status = 'failed', error_code = ?, error_message = ?, updated_at = ? WHERE id = ?",
                {code, msg, nowMs(), id});
      refund(*op);
    }
    ended = true;
  });
  if (ended) wakeWaiters(id);
  return ended;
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


}  // namespace

json Service::workOp(Op& op, std::vector<MadeMedia>& made) {
  const json& r = op.request;
  auto progress = [&](int p) { db_->exec("UPDATE ops SET progress = ? WHERE id = ?", {static_cast<int64_t>(p), op.id}); };
  auto check = [](const std::string& err) {
    if (!err.empty()) throw std::runtime_error(err);
  };
  auto registerFile = [&](const std::string& id, const std::string& mime, const std::string& name) {
    made.push_back({id, mime, name});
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


}  // namespace mivo::account
