// The workers: the queues of work, the requests that wait on it, a run of one operation.
#include "service.h"

#include <filesystem>
#include <set>

#include "media.h"
#include "service_util.h"

namespace fs = std::filesystem;

namespace mivo::account {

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

}  // namespace mivo::account
