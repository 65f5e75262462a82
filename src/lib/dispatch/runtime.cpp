#include "lib/dispatch/runtime.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace mivo::dispatch {

void BlockingPool::submit(std::function<void()> job) {
  std::lock_guard lk(mu_);
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && threads_ < max_) {
    ++threads_;
    std::thread([this] { worker(); }).detach();
  }
  cv_.notify_one();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lk(mu_);
  return threads_;
}

void BlockingPool::worker() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(lk, std::chrono::seconds(10), [this] { return !queue_.empty(); });
    --idle_;
    if (!got) {
      --threads_;
      return;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    job();
    lk.lock();
  }
}

Runtime& Runtime::instance() {
  // Never destroyed: tasks still running at exit must not hold the process up.
  static Runtime* rt = new Runtime();
  return *rt;
}

Runtime::Runtime() = default;
Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) {
  std::call_once(workers_once_, [this] {
    unsigned n = std::thread::hardware_concurrency();
    workers_ = std::make_unique<asio::thread_pool>(n == 0 ? 1 : n);
  });
  asio::post(*workers_, std::move(task));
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

Result<nlohmann::json> PoolBlocking::run(std::string_view failure_text,
                                         std::function<Result<nlohmann::json>()> job) {
  std::uint64_t id = rt_.next_task_id();
  struct Outcome {
    std::optional<Result<nlohmann::json>> result;
    std::optional<std::string> panic;
    bool panicked = false;
  };
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  rt_.blocking().submit([promise, job = std::move(job)]() mutable {
    Outcome o;
    try {
      o.result.emplace(job());
    } catch (const std::exception& e) {
      o.panicked = true;
      o.panic = e.what();
    } catch (...) {
      o.panicked = true;
    }
    promise->set_value(std::move(o));
  });
  Outcome o = future.get();
  if (o.panicked || !o.result) {
    return err(std::string(failure_text) + "：" + task_failure_text(id, o.panic ? &*o.panic : nullptr));
  }
  return std::move(*o.result);
}

}  // namespace mivo::dispatch
