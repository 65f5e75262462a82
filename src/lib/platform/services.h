#pragma once
// Seam between the shell and the platform services (file system, paths, dialogs,
// window and events, HTTP client bridge, asset scheme). The shell owns the window
// and the bridge; services register handlers under their "plugin:" keys and use
// the window only through WindowHost.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/ipc/types.h"
#include "lib/platform/fs_scope.h"

namespace mivo::platform {

// What the GTK shell offers the services. Every method may be called from any thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Sends an event to the page's listeners (see docs/bridge.md).
  virtual void emit_event(const std::string& event, const nlohmann::json& payload) = 0;
  // Asks the window to close (the page may hold the close); destroy closes it unasked.
  virtual void request_close() = 0;
  virtual void destroy_window() = 0;
  // Runs fn on the main (GTK) thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // The GtkWindow* of `main`, for dialogs (main thread only).
  virtual void* native_window() = 0;
  // Whether the page currently listens to `event` (for example the close request).
  virtual bool has_listener(const std::string& event) = 0;
};

// A platform command handler: answers exactly once through the reply, from any thread.
using PluginHandler = std::function<void(const ipc::Invocation&, ipc::Reply)>;

// Handlers by key "<set>|<command>" (for example "fs|read_file").
class PluginRegistry {
 public:
  void add(std::string key, PluginHandler handler) { handlers_[std::move(key)] = std::move(handler); }
  const PluginHandler* find(std::string_view key) const {
    auto it = handlers_.find(std::string(key));
    return it == handlers_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, PluginHandler> handlers_;
};

}  // namespace mivo::platform
