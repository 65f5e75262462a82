/*
 * Checks startup by its visible results: the stack size of the thread that runs the given work,
 * and the exit status and stderr text of start_up. The start_up cases pass a build step and a
 * shell step as lambdas, so a test picks the step that fails and sees from captured stderr and its
 * own locals how far the run got.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include "lib/assets/asset_table.h"
#include "lib/startup_sequence.h"

using namespace mivo;

TEST(Startup, ContextThreadHasAnEightMebibyteStack) {
  // Written inside the lambda and read after the call, so the work has to finish before
  // run_on_startup_thread returns.
  size_t stack = 0;
  bool main_thread = true;
  auto r = run_on_startup_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    main_thread = false;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(main_thread);
  // 8 * 1024 * 1024 bytes.
  EXPECT_EQ(stack, 8388608u);
}

TEST(Startup, FailingContextBuilderExits101WithoutRunningTheShell) {
  // The builder fails once by returned error and once by exception; both must give the same status
  // and text.
  for (bool throws : {false, true}) {
    bool shell_ran = false;
    StartupSteps steps{
        [&]() -> Result<config::Context> {
          if (throws) throw std::runtime_error("invalid version: x");
          return err("invalid version: x");
        },
        [&](config::Context) -> Result<void> {
          shell_ran = true;
          return {};
        }};
    testing::internal::CaptureStderr();
    int status = start_up(steps);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101);
    EXPECT_FALSE(shell_ran);
    EXPECT_NE(out.find("invalid version: x"), std::string::npos);
    EXPECT_NE(out.find("the generated application context panicked during its creation\n"), std::string::npos);
  }
}

TEST(Startup, ShellFailureExits101AndASuccessfulRunExits0) {
  auto build = [] { return config::generated_context(assets::embedded_table()); };
  testing::internal::CaptureStderr();
  int failed = start_up({build, [](config::Context) -> Result<void> { return err("no display"); }});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error while running the application: no display\n");
  EXPECT_EQ(failed, 101);
  std::string title;
  EXPECT_EQ(start_up({build, [&](config::Context c) -> Result<void> {
                        title = c.config.windows.at(0).title;
                        return {};
                      }}),
            0);
  EXPECT_EQ(title, "Mivo 2.9.2");
}
