// Start-up on GTK: the shell is assembled (event commands, platform services,
// the dispatcher as the handler of every other command, an empty setup step),
// the context is built on the 8 MiB start-up thread, then the window runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "lib/assets/asset_table.h"
#include "lib/dispatch/runtime.h"
#include "lib/shell/gtk/host_gtk.h"
#include "lib/startup.h"
#include "lib/startup_sequence.h"

namespace mivo {

namespace {
// How long a quit waits for commands still running (a project write reaching the disk).
constexpr std::chrono::seconds kQuitGrace{5};
}  // namespace

int run(bool automation) {
  // First, while this is the process's only thread.
  shell::choose_painting();
  assets::EmbeddedAssetTable table = assets::embedded_table();
  int code = start_up({
      [table] { return config::generated_context(table); },
      [automation](config::Context ctx) -> Result<void> {
        // Lives until the process ends: runtime tasks may still answer through it.
        auto* host = new shell::GtkHost(std::move(ctx), {automation});
        host->register_services();
        auto ran = host->run();
        if (!dispatch::Runtime::instance().wait_idle(kQuitGrace))
          std::fprintf(stderr, "quitting with commands still running\n");
        return ran;
      },
  });
  // Ends without static destructors: a task that outlived the grace, or a WebKit or
  // GLib thread, must not meet objects already torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace mivo
