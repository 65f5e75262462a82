// Password hashes on threads of their own, one a core: the 16 MB a hash takes stays with
// these threads for the next one, instead of with every connection thread that ever checked
// a password. Hashes wait in lanes (one per account, one shared by every name without an
// account, one for sign-ups) and the lanes take turns, so a flood of hashes in one lane
// holds another lane's next hash up by at most one turn.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<std::function<void()>>> lanes_;
  // The lanes that have work, in the order of their next turns.
  std::deque<std::string> turns_;
};

}  // namespace mivo::account
