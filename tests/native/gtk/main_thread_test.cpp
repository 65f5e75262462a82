// Work handed to the main loop from other threads runs on the loop's thread,
// also while the loop is between two turns (needs no display).
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/shell/gtk/main_thread.h"

using mivo::shell::post_to_main;

TEST(PostToMain, RunsOnlyOnTheLoopThreadWhateverTheLoopIsDoing) {
  const auto loop_thread = std::this_thread::get_id();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // A loop that turns often leaves its context free between turns.
  const guint busy = g_timeout_add(1, [](gpointer) -> gboolean { g_usleep(50); return G_SOURCE_CONTINUE; }, nullptr);
  constexpr int kThreads = 4;
  std::atomic<long> posted{0}, ran{0}, elsewhere{0};
  std::atomic<int> done{0};
  auto quit_when_all_ran = [&] {
    if (done == kThreads && ran == posted) g_main_loop_quit(loop);
  };
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
      while (std::chrono::steady_clock::now() < until) {
        ++posted;
        post_to_main([&] {
          if (std::this_thread::get_id() != loop_thread) ++elsewhere;
          ++ran;
          quit_when_all_ran();
        });
        std::this_thread::yield();
      }
      ++done;
      ++posted;
      post_to_main([&] { ++ran; quit_when_all_ran(); });
    });
  g_main_loop_run(loop);
  for (auto& w : workers) w.join();
  g_source_remove(busy);
  g_main_loop_unref(loop);
  EXPECT_EQ(ran.load(), posted.load());
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(PostToMain, RunsAtOnceOnTheLoopThread) {
  bool ran = false;
  post_to_main([&] { ran = true; });
  EXPECT_TRUE(ran);
}
