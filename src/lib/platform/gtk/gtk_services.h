#pragma once
// The GTK halves of the platform services (internal to src/lib/platform/gtk).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "lib/platform/services.h"

namespace mivo::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

void register_window_commands(PluginRegistry& registry, WindowHost& host);
void register_dialog_commands(PluginRegistry& registry, WindowHost& host);

// Close requests of the window and native file drops on the webview.
void attach_window_events(GtkWindow* window, WebKitWebView* view, WindowHost& host);
// The asset: scheme, and the loopback media server whose base the page reads from
// window.__MIVO_MEDIA_BASE__.
void attach_asset_scheme(WebKitWebContext* context, WebKitWebView* view);
// Page downloads into the Downloads folder.
void attach_downloads(WebKitWebContext* context, WindowHost& host);

}  // namespace mivo::platform::gtk
