#pragma once
// The command runtime: an Asio thread pool with one worker per processor for
// command tasks, created on first use, and a blocking pool (at most 512 threads,
// grown on demand) for file work and transcoding.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands/commands.h"
#include "lib/core/result.h"

namespace asio {
class thread_pool;
}

namespace mivo::dispatch {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512) : max_(max_threads) {}
  // Waits for the running jobs and the threads to end (the process-wide pool is never destroyed).
  ~BlockingPool();
  void submit(std::function<void()> job);
  std::size_t threads() const;
  // Jobs queued or running.
  std::size_t pending() const;

 private:
  void worker();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable exited_;
  bool stopping_ = false;
  std::deque<std::function<void()>> queue_;
  std::size_t max_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
};

class Runtime {
 public:
  // The process-wide runtime; it lives until the process ends (running tasks
  // never hold up the exit).
  static Runtime& instance();
  // `workers` 0: one per processor.
  explicit Runtime(unsigned workers = 0, std::size_t max_blocking = 512);
  ~Runtime();

  void spawn(std::function<void()> task);
  BlockingPool& blocking() { return blocking_; }
  // True once no command task or blocking job is queued or running, false when `limit`
  // passed first (a save in flight at quit gets its chance to reach the disk).
  bool wait_idle(std::chrono::milliseconds limit);
  std::uint64_t next_task_id() { return ++task_ids_; }

 private:
  unsigned worker_count_;
  std::once_flag workers_once_;
  std::unique_ptr<asio::thread_pool> workers_;
  BlockingPool blocking_;
  std::atomic<std::uint64_t> task_ids_{0};
  std::atomic<std::size_t> tasks_{0};
};

// "task 3 panicked with message \"boom\"", "task 3 panicked", "task 3 was cancelled".
std::string task_failure_text(std::uint64_t id, const std::string* panic_message, bool cancelled = false);
// The text in double quotes with the escapes of a debug print.
std::string debug_quoted(std::string_view s);

// Runs jobs on the runtime's blocking pool; the job's thread hands on the outcome.
class PoolBlocking : public commands::Blocking {
 public:
  explicit PoolBlocking(Runtime& rt) : rt_(rt) {}
  void submit(std::string_view failure_text, std::function<Result<nlohmann::json>()> job,
              commands::Done<nlohmann::json> then) override;

 private:
  Runtime& rt_;
};

}  // namespace mivo::dispatch
