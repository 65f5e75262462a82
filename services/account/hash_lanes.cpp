#include "hash_lanes.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace mivo::account {

namespace {
// The processors this process may run on (fewer than the machine's under an affinity mask).
unsigned usableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}
}  // namespace

HashLanes& HashLanes::shared() {
  static HashLanes* pool = new HashLanes;  // lives as long as the process
  return *pool;
}

HashLanes::HashLanes() {
  for (unsigned i = 0, n = std::max(2u, usableCpus()); i < n; ++i) std::thread([this] { work(); }).detach();
}

void HashLanes::enqueue(const std::string& lane, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& waiting = lanes_[lane];
    if (waiting.empty()) turns_.push_back(lane);
    waiting.push_back(std::move(job));
  }
  cv_.notify_one();
}

void HashLanes::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return !turns_.empty(); });
      const std::string lane = std::move(turns_.front());
      turns_.pop_front();
      auto it = lanes_.find(lane);
      job = std::move(it->second.front());
      it->second.pop_front();
      // A lane with more waiting goes to the back of the turns; an empty one is forgotten.
      if (it->second.empty()) lanes_.erase(it);
      else turns_.push_back(lane);
    }
    job();
  }
}

}  // namespace mivo::account
