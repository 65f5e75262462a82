#include "hash_lanes.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace mivo::account {

namespace {
// Lanes whose last turn is remembered once they have no work.
constexpr size_t kRememberedLanes = 4096;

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
    auto [it, fresh] = lanes_.try_emplace(lane);
    if (fresh) {
      uint64_t last = 0;
      if (auto known = lastTurn_.find(lane); known != lastTurn_.end()) {
        last = known->second;
        byTurn_.erase(last);
        lastTurn_.erase(known);
      }
      it->second.arrived = ++arrivals_;
      turns_.emplace(last, it->second.arrived, lane);
    }
    it->second.jobs.push_back(std::move(job));
  }
  cv_.notify_one();
}

void HashLanes::remember(const std::string& lane, uint64_t turn) {
  lastTurn_[lane] = turn;
  byTurn_[turn] = lane;
  if (byTurn_.size() > kRememberedLanes) {
    lastTurn_.erase(byTurn_.begin()->second);
    byTurn_.erase(byTurn_.begin());
  }
}

void HashLanes::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return !turns_.empty(); });
      const std::string lane = std::get<2>(*turns_.begin());
      turns_.erase(turns_.begin());
      auto it = lanes_.find(lane);
      job = std::move(it->second.jobs.front());
      it->second.jobs.pop_front();
      const uint64_t turn = ++turn_;
      // A lane with more waiting takes its place behind every lane served less recently.
      if (it->second.jobs.empty()) {
        lanes_.erase(it);
        remember(lane, turn);
      } else {
        turns_.emplace(turn, it->second.arrived, lane);
      }
    }
    job();
  }
}

}  // namespace mivo::account
