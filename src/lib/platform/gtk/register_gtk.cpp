// Wires the platform services into the shell: command handlers at start-up, the
// window's signals once it exists.
#include "lib/platform/register.h"

#include <algorithm>
#include <thread>

#include "lib/platform/fs_commands.h"
#include "lib/platform/gtk/gtk_services.h"
#include "lib/platform/http_bridge.h"
#include "lib/platform/paths.h"
#include "lib/platform/path_commands.h"
#include "lib/platform/scopes.h"
#include "lib/platform/worker_pool.h"

namespace mivo::platform {

namespace {

WorkerPool& pool() {
  static WorkerPool p(std::max(2u, std::min(8u, std::thread::hardware_concurrency())));
  return p;
}

}  // namespace

void register_services(PluginRegistry& registry, WindowHost& host,
                       std::shared_ptr<const capability::AccessRecord> acl) {
  // Each fetch gets the address lists of the capability entries that admitted it.
  static HttpBridge http(
      [acl](const ipc::Invocation& call) { return url_scope_of(*acl, call.command_scope_ids); },
      ensure_app_local_data_dir() / "http-cookies.txt");
  register_http_commands(registry, http);
  register_fs_commands(registry, fs_access(), pool());
  register_path_commands(registry);
  gtk::register_dialog_commands(registry, host);
  gtk::register_window_commands(registry, host);
}

void attach_to_window(const GtkHandles& handles, WindowHost& host) {
  auto* window = GTK_WINDOW(handles.window);
  auto* view = WEBKIT_WEB_VIEW(handles.webview);
  auto* context = WEBKIT_WEB_CONTEXT(handles.web_context);
  gtk::attach_window_events(window, view, host);
  gtk::attach_asset_scheme(context, view);
  gtk::attach_downloads(context, host);
}

}  // namespace mivo::platform
