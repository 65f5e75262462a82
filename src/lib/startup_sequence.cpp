/*
 * Builds the application context on a separate thread, then hands it to the shell on the calling
 * thread. The build's outcome comes back through two locals of start_up, which are read only after
 * the thread has been joined. A failure to create the thread, build the context or run the shell
 * ends in status 101.
 */
#include "lib/startup_sequence.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace mivo {

namespace {

struct ThreadArg {
  const std::function<void()>* fn;
};

void* thread_main(void* p) {
  // Linux takes at most 15 characters for a thread name; this one has 12.
  pthread_setname_np(pthread_self(), "mivo-context");
  (*static_cast<ThreadArg*>(p)->fn)();
  return nullptr;
}

}  // namespace

Result<void> run_on_startup_thread(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread;
  // Lives in this frame; the join below keeps it valid while the thread uses it.
  ThreadArg arg{&fn};
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &arg);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number and leave errno alone.
  if (rc != 0) return err(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");
  pthread_join(thread, nullptr);
  return {};
}

int start_up(const StartupSteps& steps) {
  std::optional<Result<config::Context>> built;
  std::optional<std::string> panic;
  auto started = run_on_startup_thread([&] {
    // An exception that left the thread's function would end the process through std::terminate,
    // so each becomes text here.
    try {
      built.emplace(steps.build_context());
      if (!built->ok()) panic = built->error();
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown failure";
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", started.error().c_str());
    return 101;
  }
  if (panic || !built) {
    std::fprintf(stderr, "thread 'mivo-context' panicked: %s\n", panic ? panic->c_str() : "no context");
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    std::fflush(stderr);
    return 101;
  }
  auto ran = steps.run_shell(std::move(built->value()));
  if (!ran) {
    std::fprintf(stderr, "error while running the application: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}

}  // namespace mivo
