// Password hashes on threads of their own, one a core: the 16 MB a hash takes stays with
// these threads for the next one, instead of with every connection thread that ever checked
// a password. Hashes wait in lanes (one per account, one shared by every name without an
// account, one for sign-ups), and the next turn goes to the lane whose last turn lies
// furthest back: lanes kept busy by a flood, however many, always had one more recently than
// a lane that comes back after a while, so the latter waits only for the hashes running.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace mivo::account {

class HashLanes {
 public:
  // The pool of the process (its threads live as long as it does).
  static HashLanes& shared();
  // Runs `f` on a hashing thread in its lane's turn; answers its result.
  template <typename F>
  auto run(const std::string& lane, F f) -> decltype(f()) {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto result = task->get_future();
    enqueue(lane, [task] { (*task)(); });
    return result.get();
  }

 private:
  HashLanes();
  void enqueue(const std::string& lane, std::function<void()> job);
  void work();
  void remember(const std::string& lane, uint64_t turn);

  struct Lane {
    std::deque<std::function<void()>> jobs;
    uint64_t arrived = 0;  // breaks ties among lanes whose last turn is not known
  };
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Lane> lanes_;  // lanes with work waiting
  // Lanes with work, by their last turn (0: long ago or never), then by arrival.
  std::set<std::tuple<uint64_t, uint64_t, std::string>> turns_;
  // The last turns of lanes now without work; only the most recent are kept, the rest count
  // as long ago, so the record stays small however many accounts sign in.
  std::map<std::string, uint64_t> lastTurn_;
  std::map<uint64_t, std::string> byTurn_;
  uint64_t turn_ = 0, arrivals_ = 0;
};

}  // namespace mivo::account
