#pragma once
// One running app per data folder. The first start holds a lock in the folder and
// listens on a local socket named after it; a later start asks that one to show
// its window and ends. The lock belongs to the process: a dead holder frees it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "lib/core/result.h"

namespace mivo::platform {

class InstanceLock {
 public:
  InstanceLock(InstanceLock&& o) noexcept;
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // The lock of `data_dir` when this process is the first; nothing when the
  // running one was asked to show its window and said it did. A holder that is
  // quitting, or not listening yet, is waited for up to `wait`; a holder that
  // never answers in that time is an error. A folder where the lock cannot be
  // opened gives a lock that holds nothing (the app still starts). `holder_pid`, when
  // given, gets the process id of the running one that answered.
  static Result<std::optional<InstanceLock>> claim(const std::filesystem::path& data_dir,
                                                   std::chrono::milliseconds wait = std::chrono::seconds(15),
                                                   int* holder_pid = nullptr);

  // The socket to watch for requests (readable when one is waiting); -1 when none.
  int listen_fd() const { return listen_fd_; }
  // Answers the requests waiting now. `show` brings the window to the front and
  // answers false when there is no window any more (the app is quitting).
  void serve(const std::function<bool()>& show);
  // Stops listening, then frees the lock (the next start becomes the first).
  void release();

 private:
  InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace mivo::platform
