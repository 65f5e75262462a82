/*
 * Runs tasks on an Asio pool and blocking jobs on a second pool of detached threads that come and
 * go with the load. A task counts in tasks_ from spawn until it ends, a job counts in queue_ or
 * running_ under mu_, and wait_idle reads both sides to tell when nothing is left. PoolBlocking
 * wraps a job so that an exception it throws becomes an error text, then calls the continuation on
 * the same pool thread.
 */
#include "lib/dispatch/runtime.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace mivo::dispatch {

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(job));
  // A thread is added only when queued jobs outnumber waiting threads: with one idle thread and
  // two jobs still queued, the second submit starts another. At max_ threads a job waits in the
  // queue.
  if (queue_.size() > idle_ && threads_ < max_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  }
  cv_.notify_one();
}

BlockingPool::~BlockingPool() {
  std::unique_lock lk(mu_);
  stopping_ = true;
  cv_.notify_all();
  exited_.wait(lk, [this] { return threads_ == 0; });
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lk(mu_);
  return threads_;
}

std::size_t BlockingPool::pending() const {
  std::lock_guard lk(mu_);
  return queue_.size() + running_;
}

void BlockingPool::worker() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(lk, std::chrono::seconds(10), [this] { return !queue_.empty() || stopping_; });
    --idle_;
    // A timed-out wait implies an empty queue, so a thread idle for ten seconds leaves. After
    // stopping_ is set, jobs still queued are run first, since only an empty queue ends the loop.
    if (!got || queue_.empty()) {
      --threads_;
      exited_.notify_all();
      return;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lk.unlock();
    job();
    lk.lock();
    --running_;
  }
}

Runtime& Runtime::instance() {
  // Never destroyed: tasks still running at exit must not hold the process up.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime::Runtime(unsigned workers, std::size_t max_blocking) : worker_count_(workers), blocking_(max_blocking) {}
Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) {
  std::call_once(workers_once_, [this] {
    unsigned n = worker_count_ ? worker_count_ : std::thread::hardware_concurrency();
    workers_ = std::make_unique<asio::thread_pool>(n == 0 ? 1 : n);
  });
  // Counted before posting, so wait_idle cannot see zero while the task is still queued.
  ++tasks_;
  asio::post(*workers_, [this, task = std::move(task)] {
    struct Done {
      std::atomic<std::size_t>& n;
      ~Done() { --n; }
    } done{tasks_};
    task();
  });
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
  // Polled: the wait happens once, at quit, and must not add locks to every task.
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // tasks_ is read first: a blocking job that a task submits is queued before that task ends, so
    // it already shows in pending() once tasks_ is zero.
    if (tasks_ == 0 && blocking_.pending() == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string task_failure_text(std::uint64_t id, const std::string* panic_message, bool cancelled) {
  std::string t = "task " + std::to_string(id);
  if (cancelled) return t + " was cancelled";
  if (!panic_message) return t + " panicked";
  return t + " panicked with message " + debug_quoted(*panic_message);
}

void PoolBlocking::submit(std::string_view failure_text, std::function<Result<nlohmann::json>()> job,
                          commands::Done<nlohmann::json> then) {
  std::uint64_t id = rt_.next_task_id();
  rt_.blocking().submit([id, text = std::string(failure_text), job = std::move(job), then = std::move(then)] {
    std::optional<Result<nlohmann::json>> result;
    std::optional<std::string> panic;
    try {
      result.emplace(job());
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
    }
    // An exception not derived from std::exception leaves both result and panic empty, which gives
    // the text without a message.
    if (!result) return then(err(text + "：" + task_failure_text(id, panic ? &*panic : nullptr)));
    then(std::move(*result));
  });
}

}  // namespace mivo::dispatch
