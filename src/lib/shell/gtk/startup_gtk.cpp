// Start-up on GTK: the shell is assembled (event commands, platform services,
// the dispatcher as the handler of every other command, an empty setup step),
// the context is built on the 8 MiB start-up thread, then the window runs.
#include <memory>

#include "lib/assets/asset_table.h"
#include "lib/shell/gtk/host_gtk.h"
#include "lib/startup.h"
#include "lib/startup_sequence.h"

namespace mivo {

int run(bool automation) {
  assets::EmbeddedAssetTable table = assets::embedded_table();
  return start_up({
      [table] { return config::generated_context(table); },
      [automation](config::Context ctx) -> Result<void> {
        // Lives until the process ends: runtime tasks may still answer through it.
        auto* host = new shell::GtkHost(std::move(ctx), {automation});
        host->register_services();
        return host->run();
      },
  });
}

}  // namespace mivo
