// Wires the platform services into the shell: command handlers at start-up, the
// window's signals once it exists.
#include "lib/platform/register.h"

#include <algorithm>
#include <thread>

#include "lib/platform/fs_commands.h"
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

void register_services(PluginRegistry& registry, WindowHost& host) {
  static HttpBridge http(fetch_scope(), ensure_app_local_data_dir() / "http-cookies.txt");
  register_http_commands(registry, http);
  register_fs_commands(registry, fs_access(), pool());
  register_path_commands(registry);
}

void attach_to_window(const GtkHandles& handles, WindowHost& host) {}

}  // namespace mivo::platform
