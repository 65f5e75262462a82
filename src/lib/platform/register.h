#pragma once
// How the shell plugs the platform services in.
#include <chrono>
#include <memory>

#include "lib/capability/capability.h"
#include "lib/platform/services.h"

namespace mivo::platform {

// Registers every platform command handler ("fs|read_file", "dialog|open", ...).
// Called once at start-up, before the window exists; `host` is valid for the run.
// The services read their scopes from `acl` (the capability's command and global
// scopes), which lives for the run.
void register_services(PluginRegistry& registry, WindowHost& host,
                       std::shared_ptr<const capability::AccessRecord> acl);

// GTK objects of the running window, handed over once on the main thread after
// the window and its webview exist (drop events, close requests, the asset:
// scheme, downloads).
struct GtkHandles {
  void* window = nullptr;       // GtkWindow*
  void* webview = nullptr;      // WebKitWebView*
  void* web_context = nullptr;  // WebKitWebContext*
};
void attach_to_window(const GtkHandles& handles, WindowHost& host);

// The process was asked to end (SIGTERM, SIGINT, SIGHUP; `signal` names it): a page that
// holds the window's close gets the close request with the signal, saves and closes the
// window; without such a page, or after `wait`, the window closes at once. Main thread.
void close_for_signal(WindowHost& host, const char* signal, std::chrono::milliseconds wait);

}  // namespace mivo::platform
