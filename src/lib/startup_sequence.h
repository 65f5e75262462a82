#pragma once
// The start-up sequence without the window: the context is built on a thread of
// its own with an 8 MiB stack, then the shell runs with it.
#include <cstddef>
#include <functional>

#include "lib/config/app_config.h"
#include "lib/core/result.h"

namespace mivo {

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;

// Runs `fn` on a new thread with a stack of exactly kStartupStackSize bytes and
// waits for it. Fails only when the thread cannot be created.
Result<void> run_on_startup_thread(const std::function<void()>& fn);

struct StartupSteps {
  std::function<Result<config::Context>()> build_context;  // runs on the start-up thread
  std::function<Result<void>(config::Context)> run_shell;  // runs on the calling thread
};

// Returns the exit status: 0 after the shell ran, 101 when a step failed (with
// one line on standard error saying which).
int start_up(const StartupSteps& steps);

}  // namespace mivo
