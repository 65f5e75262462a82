#include "lib/shell/gtk/main_thread.h"

#include <glib.h>

#include <thread>

namespace mivo::shell {

namespace {
// Static initialisers run on the process's first thread, the one GTK runs on.
const std::thread::id kMainThread = std::this_thread::get_id();
}  // namespace

void post_to_main(std::function<void()> fn) {
  if (std::this_thread::get_id() == kMainThread) return fn();
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace mivo::shell
