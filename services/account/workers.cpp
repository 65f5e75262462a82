// The workers: the queues of work, the requests that wait on it, a run of one operation.
#include "service.h"

#include <filesystem>
#include <set>

#include "media.h"
#include "service_util.h"
#include "work_limits.h"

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

void Service::enqueue(const Op& op, std::optional<int64_t> spaceWaitSince) {
  Queued task{0, op.id, op.owner, isShortWork(op.kind, op.request), mediaBound(op.kind, op.request), 0,
              spaceWaitSince, kSpaceWaitLimitMs, ""};
  // Test control "spaceWaitMs": the wait for space, shortened.
  const json wait = op.request.value("_mivo", json::object()).value("spaceWaitMs", json());
  if (wait.is_number()) task.spaceWaitMs = wait.get<int64_t>();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    task.seq = queueSeq_++;
    joinShare(task, workEstimateMs(op.kind, op.request));
    queue_.push_back(std::move(task));
  }
  // Any idle worker takes it; short work also the spare, when every worker is busy.
  queueCv_.notify_all();
}

void Service::joinShare(Queued& task, double estimateMs) {
  // The work each owner with work would have had done by now, had the workers been shared
  // evenly among them (each owner's share at most one worker).
  const auto now = std::chrono::steady_clock::now();
  if (!shares_.empty())
    virtualMs_ += std::chrono::duration<double, std::milli>(now - virtualAt_).count() *
                  std::min(1.0, static_cast<double>(workerCount_) / static_cast<double>(shares_.size()));
  virtualAt_ = now;
  Share& share = shares_[task.owner];
  ++share.tasks;
  // A new task ends after the owner's queued work, and no earlier than its share allows from
  // now; one taken up again keeps its place.
  if (estimateMs >= 0) task.tag = std::max(virtualMs_, share.lastEnd) + estimateMs;
  share.lastEnd = std::max(share.lastEnd, task.tag);
}

void Service::leaveShare(const std::string& owner) {
  auto it = shares_.find(owner);
  if (it != shares_.end() && --it->second.tasks <= 0) shares_.erase(it);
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
  workerCount_ = std::max(1, config_.workers);
  // Work that was queued or running when the service stopped is taken up again, its wait for
  // space counted from where it began.
  const std::string since = spaceWaitsKept_ ? "space_wait_since" : "NULL";
  for (auto& row : db_->query("SELECT id, " + since + " FROM ops WHERE status IN ('queued', 'processing') AND stuck = 0 "
                              "ORDER BY created_at")) {
    auto op = loadOp(asText(row[0]));
    if (!op) continue;
    std::optional<int64_t> waitingSince;
    if (!std::holds_alternative<std::nullptr_t>(row[1])) waitingSince = asInt(row[1]);
    enqueue(*op, waitingSince);
  }
  for (int i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { workerLoop(false); });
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
    return queue_.empty() && parked_.empty() && running_ == 0;
  });
}

namespace {
// How often work that met a full disk looks for space again.
constexpr auto kSpaceCheckEvery = std::chrono::milliseconds(500);
// The cause said for work that broke in a way the user can do nothing about (the log has why).
constexpr const char* kWorkBroke = "生成过程出错";
}  // namespace

void Service::park(Queued task) {
  const auto now = std::chrono::steady_clock::now();
  if (parked_.empty()) parkedRetryAt_ = now + kSpaceCheckEvery;
  if (!task.waitingSince) {
    task.waitingSince = nowMs();
    // Kept with the op: a stop and a start do not begin the wait again. Without room even for
    // that, it counts from this run's first wait.
    if (spaceWaitsKept_) {
      try {
        db_->exec("UPDATE ops SET space_wait_since = ? WHERE id = ? AND space_wait_since IS NULL", {*task.waitingSince, task.id});
      } catch (const std::exception& e) {
        logLine("task " + task.id + ": the start of its wait for space is not kept: " + e.what());
      }
    }
  }
  leaveShare(task.owner);
  parked_.push_back(std::move(task));
}

bool Service::roomFor(int64_t need) const {
  return need <= 0 || need <= diskRoom(mediaDir_).forMedia() - reservedBytes_;
}

namespace {
std::string megabytes(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// A time waited, as it is read: "40 秒", "10 分钟", "2 小时 5 分钟".
std::string spanText(int64_t ms) {
  if (ms < 60'000) return std::to_string(std::max<int64_t>(0, ms) / 1000) + " 秒";
  if (ms < 3'600'000) return std::to_string(ms / 60'000) + " 分钟";
  const int64_t minutes = ms % 3'600'000 / 60'000;
  return std::to_string(ms / 3'600'000) + " 小时" + (minutes ? " " + std::to_string(minutes) + " 分钟" : "");
}
}  // namespace

void Service::takeUpParked() {
  const auto now = std::chrono::steady_clock::now();
  if (parked_.empty() || now < parkedRetryAt_) return;
  parkedRetryAt_ = now + kSpaceCheckEvery;
  // Not even a refund could be written yet.
  if (noSpaceLeft(mediaDir_ + "/")) return;
  // In order, those whose media fit beside the running work's and the share kept free; those
  // that could never fit on this disk, or waited past their limit, go to be refunded.
  const DiskRoom room = diskRoom(mediaDir_);
  int64_t left = room.forMedia() - reservedBytes_;
  std::vector<Queued> still;
  size_t taken = 0, givenUp = 0;
  for (auto& t : parked_) {
    const int64_t waited = nowMs() - *t.waitingSince;
    if (t.givenUp.empty() && t.need > room.size - room.reserve) {
      logLine("task " + t.id + " given up: its media need about " + megabytes(t.need) + " MB, more than this disk keeps for media");
      t.givenUp = "磁盘空间不足，这项生成的内容约需 " + megabytes(t.need) + " MB，这块磁盘留给生成内容的空间不够";
    } else if (t.givenUp.empty() && waited >= t.spaceWaitMs) {
      logLine("task " + t.id + " given up: no space for its media (about " + megabytes(t.need) + " MB) after " +
              std::to_string(waited / 1000) + " s");
      t.givenUp = "磁盘空间不足，等待 " + spanText(waited) + "后仍没有足够的空间";
    }
    if (t.givenUp.empty()) {
      if (t.need > 0 && t.need > left) {
        still.push_back(t);
        continue;
      }
      left -= std::max<int64_t>(0, t.need);
      ++taken;
    } else {
      // A refund: quick, and it takes no room for media.
      t.need = 0;
      t.shortWork = true;
      ++givenUp;
    }
    t.seq = queueSeq_++;
    joinShare(t, -1);
    queue_.push_back(t);
  }
  parked_.swap(still);
  if (taken) logLine("space again: " + std::to_string(taken) + " tasks taken up again");
  if (taken || givenUp) queueCv_.notify_all();
}

std::optional<Service::Queued> Service::takeNext(bool spare) {
  // The spare takes short work only, and only while every worker is busy.
  if (spare && workersBusy_ < workerCount_) return std::nullopt;
  auto runningOf = [&](const Queued& t) {
    auto it = runningByOwner_.find(t.owner);
    return it == runningByOwner_.end() ? 0 : it->second;
  };
  auto best = queue_.end();
  int bestRunning = 0;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (spare && !it->shortWork) continue;
    const int n = runningOf(*it);
    if (best == queue_.end() || n < bestRunning ||
        (n == bestRunning && (it->tag < best->tag || (it->tag == best->tag && it->seq < best->seq)))) {
      best = it;
      bestRunning = n;
    }
  }
  if (best == queue_.end()) return std::nullopt;
  Queued task = *best;
  queue_.erase(best);
  return task;
}

void Service::workerLoop(bool spare) {
  for (;;) {
    Queued task;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      for (;;) {
        if (stopping_) return;
        takeUpParked();
        if (auto next = takeNext(spare)) {
          task = std::move(*next);
          if (roomFor(task.need)) break;
          // Its media would take the share of the disk kept free: it waits, charge and all.
          logLine("task " + task.id + " waits for space: its media need about " + std::to_string(task.need >> 20) +
                  " MB beside the share of the disk kept free");
          park(task);
          continue;
        }
        if (parked_.empty()) queueCv_.wait(lock);
        else queueCv_.wait_until(lock, parkedRetryAt_);
      }
      ++running_;
      if (!spare) ++workersBusy_;
      ++runningByOwner_[task.owner];
      reservedBytes_ += task.need;
      // With every worker busy now, the spare may take the short work left.
      if (!queue_.empty()) queueCv_.notify_all();
    }
    const int64_t reserved = task.need;
    const std::string& id = task.id;
    bool parked = false;
    // A full disk leaves the task as it was, charge and all, until there is space again (for
    // its media as bounded, or for its refund).
    auto parkOn = [&](const DiskFull& e) {
      logLine("disk full: task " + id + " waits for space: " + e.what());
      std::lock_guard<std::mutex> lock(queueMutex_);
      park(task);
      parked = true;
    };
    try {
      if (task.givenUp.empty()) {
        runOp(id);
      } else {
        if (failOp(id, "disk_full", task.givenUp)) logLine("task " + id + " refunded: no space for its media");
      }
    } catch (const DiskFull& e) {
      parkOn(e);
    } catch (const std::exception& e) {
      logLine(std::string("task ") + id + " failed: " + e.what());
      try {
        // Cut short by the stop, it is taken up again at the next start.
        if (!stopping_) failOp(id, "generation_failed", kWorkBroke);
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
      if (!spare) --workersBusy_;
      if (--runningByOwner_[task.owner] == 0) runningByOwner_.erase(task.owner);
      if (!parked) leaveShare(task.owner);
      reservedBytes_ -= reserved;
      // What it held back may let waiting work in now.
      if (reserved > 0 && !parked_.empty()) {
        parkedRetryAt_ = std::chrono::steady_clock::now();
        queueCv_.notify_all();
      }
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
    if (diskRoom(mediaDir_).forMedia() < 0) throw DiskFull(e.what());
    logLine("task " + id + " (" + op->kind + ") failed: " + e.what());
    // The user is told why where there is a reason to tell; a program's detail stays in the log.
    failOp(id, "generation_failed", dynamic_cast<const WorkFailed*>(&e) ? e.what() : kWorkBroke);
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
