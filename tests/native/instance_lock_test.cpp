#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_test_support.h"
#include "lib/platform/instance_lock.h"

using namespace mivo;
using namespace mivo::testing;
using platform::InstanceLock;
using namespace std::chrono_literals;

namespace {

// Serves the holder's requests on a thread, as the window's main loop does.
class Server {
 public:
  Server(InstanceLock& lock, std::function<bool()> show) : thread_([this, &lock, show] {
      while (!stop_) {
        pollfd p{lock.listen_fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) lock.serve(show);
      }
    }) {}
  ~Server() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

TEST(InstanceLock, ALaterStartAsksTheRunningOneToShowItself) {
  TempDir data;
  auto first = InstanceLock::claim(data.path());
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  ASSERT_GE((*first)->listen_fd(), 0);
  std::atomic<int> shown{0};
  {
    Server server(**first, [&] { return ++shown, true; });
    int holder = 0;
    auto second = InstanceLock::claim(data.path(), 5s, &holder);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);  // the running one answered: this start ends
    EXPECT_EQ(shown.load(), 1);
    EXPECT_EQ(holder, ::getpid());  // named, so the start can say which process holds the folder
    // The same folder through a link reaches the same window.
    TempDir links;
    const auto link = links.path() / "data";
    std::filesystem::create_directory_symlink(data.path(), link);
    auto linked = InstanceLock::claim(link, 5s);
    ASSERT_TRUE(linked) << linked.error();
    EXPECT_FALSE(*linked);
    EXPECT_EQ(shown.load(), 2);
  }
  // Another data folder is another profile.
  TempDir other;
  auto elsewhere = InstanceLock::claim(other.path(), 0ms);
  ASSERT_TRUE(elsewhere && *elsewhere);
}

TEST(InstanceLock, AQuittingHolderIsWaitedForAndASilentOneIsAnError) {
  TempDir data;
  auto first = InstanceLock::claim(data.path());
  ASSERT_TRUE(first && *first);
  {
    // No window any more: the later start waits until the lock is free, then runs.
    Server server(**first, [] { return false; });
    std::thread quit([&] {
      std::this_thread::sleep_for(400ms);
      (*first)->release();
    });
    auto second = InstanceLock::claim(data.path(), 5s);
    quit.join();
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(*second);
    EXPECT_GE((*second)->listen_fd(), 0);  // the next start can reach this one
    auto third = InstanceLock::claim(data.path(), 300ms);  // held, and nobody serves
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "已有一个窗口在使用这个数据文件夹，但它没有响应。请关闭它或等它响应后再启动。");
  }
}

TEST(InstanceLock, ADeadHolderNeverBlocksAStart) {
  TempDir data;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = InstanceLock::claim(data.path());
    (void)!::write(ready[1], held && *held ? "1" : "0", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, '1');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  auto claimed = InstanceLock::claim(data.path(), 0ms);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(*claimed);
}
