// Window commands, the holdable close request and native file drops.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/platform/gtk/gtk_services.h"
#include "lib/platform/register.h"
#include "lib/platform/scopes.h"

namespace mivo::platform::gtk {

namespace {

using json = nlohmann::json;

constexpr const char* kCloseRequested = "mivo://close-requested";

GtkWindow* window_of(WindowHost& host) { return GTK_WINDOW(host.native_window()); }

json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
json pos_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// Window queries: sizes and positions in physical pixels, as the page expects.
json query(const std::string& name, GtkWindow* w) {
  GtkWidget* widget = GTK_WIDGET(w);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  if (name == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return size_json(width * scale, height * scale);
  }
  if (name == "outer_size" || name == "outer_position") {
    GdkRectangle r{};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    return name == "outer_size" ? size_json(r.width * scale, r.height * scale) : pos_json(r.x * scale, r.y * scale);
  }
  if (name == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return pos_json(x * scale, y * scale);
  }
  if (name == "scale_factor") return scale;
  if (name == "title") return gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  if (name == "is_maximized") return static_cast<bool>(gtk_window_is_maximized(w));
  if (name == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (name == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (name == "is_focused") return static_cast<bool>(gtk_window_is_active(w));
  if (name == "is_visible") return static_cast<bool>(gtk_widget_is_visible(widget));
  if (name == "is_decorated") return static_cast<bool>(gtk_window_get_decorated(w));
  if (name == "is_resizable") return static_cast<bool>(gtk_window_get_resizable(w));
  if (name == "is_closable") return static_cast<bool>(gtk_window_get_deletable(w));
  if (name == "is_enabled") return static_cast<bool>(gtk_widget_is_sensitive(widget));
  if (name == "is_always_on_top") return (state & GDK_WINDOW_STATE_ABOVE) != 0;
  if (name == "is_maximizable" || name == "is_minimizable") return true;
  if (name == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(w)) {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    }
    return nullptr;
  }
  return nullptr;
}

// ---- file drops --------------------------------------------------------------

struct DropState {
  WindowHost* host = nullptr;
  WebKitWebView* view = nullptr;
  bool active = false;    // an outside drag is over the view
  bool entered = false;   // its enter event went out
  bool dropping = false;
  guint leave_source = 0;
  double x = 0, y = 0;
};
DropState g_drop;
bool g_page_gone = false;  // the web process of the current page ended

// Whether the page can answer a close request: it listens, and its web process lives and answers.
bool page_holds_close(WindowHost& host) {
  return host.has_listener(kCloseRequested) && !g_page_gone &&
         !(g_drop.view && !webkit_web_view_get_is_web_process_responsive(g_drop.view));
}

// The close asked for by a signal, from the signal to the window's end.
struct SignalClose {
  std::string signal;  // empty until one came
  gint64 at_us = 0;
  guint timer = 0;
  long long wait_ms = 0;
};
SignalClose g_signal_close;

bool outside_file_drag(GtkWidget* widget, GdkDragContext* ctx) {
  if (gtk_drag_get_source_widget(ctx)) return false;  // a drag inside the page: the webview's own
  GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uris) return true;
  return false;
}

json position(int x, int y) {
  double zoom = g_drop.view ? webkit_web_view_get_zoom_level(g_drop.view) : 1.0;
  if (zoom <= 0) zoom = 1.0;
  return {{"x", x / zoom}, {"y", y / zoom}};
}

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return out;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  if (!outside_file_drag(widget, ctx)) return FALSE;
  if (g_drop.leave_source) {
    g_source_remove(g_drop.leave_source);
    g_drop.leave_source = 0;
  }
  g_drop.x = x;
  g_drop.y = y;
  if (!g_drop.active) {
    g_drop.active = true;
    g_drop.entered = false;
    g_drop.dropping = false;
    gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (g_drop.entered) {
    g_drop.host->emit_event("mivo://drag-over", {{"position", position(x, y)}});
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer) {
  if (!g_drop.active) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths = paths_of(data);
  json list = paths;
  if (g_drop.dropping) {
    std::vector<std::filesystem::path> ps(paths.begin(), paths.end());
    widen_for_drop(runtime_fs_scope(), asset_scope(), ps, &user_choices());
    g_drop.host->emit_event("mivo://drop", {{"paths", list}, {"position", position(x, y)}});
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    g_drop.active = false;
    g_drop.dropping = false;
  } else if (!g_drop.entered) {
    g_drop.entered = true;
    g_drop.host->emit_event("mivo://drag-enter", {{"paths", list}, {"position", position(x, y)}});
  }
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  if (!g_drop.active) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop: decide once the drop had its chance.
  if (!g_drop.leave_source)
    g_drop.leave_source = g_idle_add(
        +[](gpointer) -> gboolean {
          g_drop.leave_source = 0;
          if (g_drop.active && !g_drop.dropping) {
            g_drop.active = false;
            if (g_drop.entered) g_drop.host->emit_event("mivo://drag-leave", json::object());
          }
          return G_SOURCE_REMOVE;
        },
        nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  if (!outside_file_drag(widget, ctx)) return FALSE;
  g_drop.active = true;
  g_drop.dropping = true;
  gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;  // the webview never sees the drop, so it never navigates to the file
}

}  // namespace

void register_window_commands(PluginRegistry& registry, WindowHost& host) {
  // close and destroy both end the window: the page calls them after it let the close proceed.
  for (const char* n : {"close", "destroy"})
    registry.add(std::string("window|") + n, [&host](const ipc::Invocation&, ipc::Reply reply) {
      host.destroy_window();
      reply(ipc::Answer{json(nullptr)});
    });
  for (const char* n : {"inner_size", "outer_size", "inner_position", "outer_position", "scale_factor", "title",
                        "is_maximized", "is_minimized", "is_fullscreen", "is_focused", "is_visible", "is_decorated",
                        "is_resizable", "is_closable", "is_enabled", "is_always_on_top", "is_maximizable",
                        "is_minimizable", "internal_toggle_maximize"}) {
    std::string name = n;
    registry.add("window|" + name, [&host, name](const ipc::Invocation&, ipc::Reply reply) {
      host.run_on_main([&host, name, reply = std::move(reply)] {
        GtkWindow* w = window_of(host);
        if (!w) return reply(err("window not found"));
        reply(ipc::Answer{query(name, w)});
      });
    });
  }
}

void attach_window_events(GtkWindow* window, WebKitWebView* view, WindowHost& host) {
  // While the page listens to the close request the window waits for it; without a
  // listener (no page, or a broken one) it closes at once.
  // A page whose web process hangs or died cannot answer either: close at once then.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer h) {
                     g_page_gone = true;
                     // WebKit says nothing itself; the reason is the one clue left after the fact.
                     std::fprintf(stderr, "mivo: the page's web process %s\n",
                                  why == WEBKIT_WEB_PROCESS_CRASHED                ? "crashed"
                                  : why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit and was ended"
                                                                                    : "was ended");
                     // The signal reached the page's process too (Ctrl+C to the whole process group, a
                     // session's stop): no page is left to save, and a reloaded one would only be closed.
                     if (!g_signal_close.signal.empty()) {
                       std::fprintf(stderr, "mivo: the page ended while the window closed for %s; closing it now\n",
                                    g_signal_close.signal.c_str());
                       // Once WebKit is done with the signal: the view is still in its hands here.
                       g_idle_add(+[](gpointer h) -> gboolean {
                         static_cast<WindowHost*>(h)->destroy_window();
                         return G_SOURCE_REMOVE;
                       }, h);
                     }
                   }),
                   &host);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_COMMITTED) g_page_gone = false;
                   }),
                   nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer h) -> gboolean {
                     auto* host = static_cast<WindowHost*>(h);
                     if (!page_holds_close(*host)) return FALSE;
                     host->emit_event(kCloseRequested, json::object());
                     return TRUE;
                   }),
                   &host);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     auto& c = g_signal_close;
                     if (c.signal.empty()) return;
                     if (c.timer) g_source_remove(c.timer);
                     c.timer = 0;
                     std::fprintf(stderr, "mivo: the window closed %lld ms after %s\n",
                                  static_cast<long long>((g_get_monotonic_time() - c.at_us) / 1000), c.signal.c_str());
                   }),
                   nullptr);
  g_drop.host = &host;
  g_drop.view = view;
  GtkWidget* w = GTK_WIDGET(view);
  g_signal_connect(w, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(w, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(w, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(w, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace mivo::platform::gtk

namespace mivo::platform {

void close_for_signal(WindowHost& host, const char* signal, std::chrono::milliseconds wait) {
  auto& c = gtk::g_signal_close;
  if (!host.native_window()) return;  // closing already
  if (!c.signal.empty()) {
    std::fprintf(stderr, "mivo: %s while the page closes the window for %s: still waiting for it\n", signal, c.signal.c_str());
    return;
  }
  c.signal = signal;
  c.at_us = g_get_monotonic_time();
  if (!gtk::page_holds_close(host)) {
    std::fprintf(stderr, "mivo: %s: no page holds the close; closing the window\n", signal);
    host.destroy_window();
    return;
  }
  c.wait_ms = wait.count();
  std::fprintf(stderr, "mivo: %s: the page saves the open project and closes the window (waiting at most %g s)\n", signal,
               c.wait_ms / 1000.0);
  host.emit_event(gtk::kCloseRequested, {{"signal", signal}});
  // A page that hangs, or whose save never ends, does not hold a shutdown for ever.
  c.timer = g_timeout_add(static_cast<guint>(c.wait_ms), +[](gpointer h) -> gboolean {
    auto& c = gtk::g_signal_close;
    c.timer = 0;
    std::fprintf(stderr, "mivo: the page did not close the window within %g s of %s; closing it without waiting for its save\n",
                 c.wait_ms / 1000.0, c.signal.c_str());
    static_cast<WindowHost*>(h)->destroy_window();
    return G_SOURCE_REMOVE;
  }, &host);
}

}  // namespace mivo::platform
