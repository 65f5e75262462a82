#include "lib/shell/gtk/input_gate_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>

namespace mivo::shell {

namespace {

// The script world of the input reports: page scripts can neither send nor stop them.
constexpr const char* kInputWorld = "mivo-input";

// What the page reports on mivoKeys: a key, a button, or a marker (kMarkerReport + its kind).
enum Report { kKeyReport = 0, kButtonReport = 1, kMarkerReport = 2 };

// The markers: key presses no keyboard makes (terminal keys, key code 0), one per kind of
// InputOrder, and the key WebKit names each in the page (with the code "Unidentified" of key
// code 0, and no text). The gate builds a marker from this table and the page script's test
// of a keydown comes from it. (WebKit gives GDK's VoidSymbol the key, code and key code of an
// input method's text, which the page must see.)
struct MarkerKey {
  unsigned keyval;
  const char* key;  // KeyboardEvent.key
};
constexpr MarkerKey kMarkers[InputOrder::kMarkerKinds] = {
    {GDK_KEY_3270_Attn, "Attn"}, {GDK_KEY_3270_CursorSelect, "CrSel"}, {GDK_KEY_3270_ExSelect, "ExSel"}, {GDK_KEY_3270_EraseEOF, "EraseEof"}};
constexpr const char* kMarkerCode = "Unidentified";

// IBus and Fcitx hand a key they did not use to GTK again with this bit set.
constexpr unsigned kInputMethodAgain = 1u << 25;

// Held input asks after what it waits for this long after the page's last word of it; a
// marker that brought no word is followed by another after 1 s, then 2, 4 and 8 s.
constexpr long long kAskAfterUs = 250'000;
constexpr long long kFirstMarkerWaitUs = 1'000'000;
constexpr long long kLongestMarkerWaitUs = 8'000'000;

// The event GDK is dispatching from the display, as against those the program hands GTK again.
GdkEvent* from_display = nullptr;

void watch_display() {
  static bool watching = false;
  if (std::exchange(watching, true)) return;
  gdk_event_handler_set(
      +[](GdkEvent* ev, gpointer) {
        GdkEvent* outer = std::exchange(from_display, ev);
        gtk_main_do_event(ev);
        from_display = outer;
      },
      nullptr, nullptr);
}

struct Probe {
  InputGate* gate;
  unsigned generation;
  long long sent_us;
};
// Runs after every input event WebKit sent the page before it, and after the page's next
// two frames, when WebKit has answered a move it held.
constexpr const char* kFramesProbe = "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r))));";

std::string marker_names() {
  std::string out;
  for (const MarkerKey& m : kMarkers) out += std::string(out.empty() ? "'" : ", '") + m.key + "'";
  return out;
}

}  // namespace

void InputGate::EventFree::operator()(GdkEvent* ev) const {
  if (ev) gdk_event_free(ev);
}

// Each key and button that reached a document, in every frame (docs/bridge.md). Runs first
// at document start, so no listener of the page comes before it.
std::string InputGate::report_script() {
  return std::string(R"JS((() => {
  const report = window.webkit.messageHandlers.mivoKeys;
  // The window's marker keys: no keyboard makes them, so no page sees them.
  const markers = [)JS") + marker_names() + "], markerCode = '" + kMarkerCode + R"JS(';
  addEventListener('keydown', (e) => {
    if (!e.isTrusted) return;
    const marker = e.code === markerCode ? markers.indexOf(e.key) : -1;
    if (marker >= 0) {
      e.stopImmediatePropagation();
      e.preventDefault();
      report.postMessage()JS" + std::to_string(kMarkerReport) + R"JS( + marker);
      return;
    }
    report.postMessage()JS" + std::to_string(kKeyReport) + R"JS();
  }, true);
  // A pointerdown the page cancels has no mousedown after it; a press of a second button
  // while one is down has no pointerdown. One report per button event either way.
  let pointerAt = -1;
  const button = (e) => {
    if (!e.isTrusted) return;
    if (e.type.startsWith('pointer')) {
      if (e.pointerType !== 'mouse') return;
      pointerAt = e.timeStamp;
    } else if (e.timeStamp === pointerAt) return;
    report.postMessage()JS" + std::to_string(kButtonReport) + R"JS();
  };
  for (const t of ['pointerdown', 'pointerup', 'mousedown', 'mouseup']) addEventListener(t, button, true);
})();)JS";
}

InputGate::~InputGate() { forget_view(); }

void InputGate::add_reports(WebKitUserContentManager* ucm) {
  g_signal_connect(ucm, "script-message-received::mivoKeys", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                     static_cast<InputGate*>(self)->on_report(jsc_value_to_int32(webkit_javascript_result_get_js_value(r)));
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(ucm, "mivoKeys", kInputWorld);
  // Every frame, whatever it shows: a key into a frame is a key all the same.
  const std::string source = report_script();
  WebKitUserScript* reports = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInputWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, reports);
  webkit_user_script_unref(reports);
}

void InputGate::watch(WebKitWebView* view) {
  watch_display();
  view_ = view;
  // Before WebKit's own handlers: a click may wait for the keys typed before it.
  for (const char* signal : {"key-press-event", "key-release-event", "button-press-event", "button-release-event",
                             "motion-notify-event", "scroll-event"})
    g_signal_connect(view, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent* ev, gpointer self) -> gboolean {
                       return static_cast<InputGate*>(self)->on_input(ev) ? TRUE : FALSE;
                     }),
                     this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     if (e == WEBKIT_LOAD_COMMITTED) static_cast<InputGate*>(self)->page_gone();
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                     static_cast<InputGate*>(self)->page_gone();
                   }),
                   this);
}

bool InputGate::viewable() const {
  GdkWindow* w = view_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
  return w && gdk_window_is_viewable(w);
}

bool InputGate::on_input(GdkEvent* ev) {
  if (replaying_) return false;
  using Kind = InputOrder::Kind;
  Kind kind = Kind::Other;
  const GdkEventType type = gdk_event_get_event_type(ev);
  switch (type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      // An input method's second delivery of a key it had: the first one was counted.
      if (ev->key.state & kInputMethodAgain) return false;
      // A key WebKit hands back (the page left it alone) is no new input. Its handler waits
      // for it now: held, WebKit would pass its next key (a marker) to the window instead.
      if (ev != from_display) {
        key_back(ev);
        return false;
      }
      if (type == GDK_KEY_PRESS) kind = Kind::Key;
      break;
    // GTK follows the second and third press of a quick run with a double or triple press.
    // WebKit sends that one as the press and drops the plain one it finds it after in GTK's
    // queue: the plain one goes through at once. Held and handed over later, it would find
    // nothing after it there, and the page would get one press more (a triple click).
    case GDK_BUTTON_PRESS: {
      GdkEvent* next = gdk_event_peek();
      const bool dropped = next && (next->type == GDK_2BUTTON_PRESS || next->type == GDK_3BUTTON_PRESS);
      if (next) gdk_event_free(next);
      if (dropped) return false;
      kind = Kind::Press;
      break;
    }
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      kind = Kind::Press;
      break;
    case GDK_BUTTON_RELEASE:
      kind = Kind::Release;
      break;
    default:
      break;
  }
  const std::uint64_t id = ++next_id_;
  if (order_.admit(kind, id)) {
    if (outbox_.empty()) {
      if (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE) remember_key(ev, kind == Kind::Key ? id : 0);
      if (kind == Kind::Press || kind == Kind::Release) watch_reports();
      return false;
    }
    outbox_.emplace_back(id, Event(gdk_event_copy(ev)));
  } else {
    held_.emplace(id, Event(gdk_event_copy(ev)));
  }
  watch_reports();
  return true;
}

void InputGate::remember_key(const GdkEvent* ev, std::uint64_t id) {
  const auto& k = ev->key;
  sent_keys_[sent_key_next_++ % sent_keys_.size()] = SentKey{k.type, k.time, k.hardware_keycode, k.state, id, false};
  if (k.type == GDK_KEY_PRESS) last_key_press_.reset(gdk_event_copy(ev));
}

// WebKit hands a key back at most once, in the order it had them: the oldest key sent
// that matches and was not handed back yet is the one.
void InputGate::key_back(const GdkEvent* ev) {
  last_word_us_ = g_get_monotonic_time();
  const auto& k = ev->key;
  for (std::size_t i = 0; i < sent_keys_.size(); ++i) {
    SentKey& r = sent_keys_[(sent_key_next_ + i) % sent_keys_.size()];
    if (r.returned || r.type != k.type || r.time != k.time || r.keycode != k.hardware_keycode || r.state != k.state) continue;
    r.returned = true;
    // No page took that key: it and the keys before it are done with. What that lets go
    // waits until WebKit has taken this key back.
    if (r.id) release(order_.key_returned(r.id), false);
    return;
  }
}

void InputGate::on_report(int what) {
  last_word_us_ = g_get_monotonic_time();
  if (what == kButtonReport) return release(order_.button_seen());
  release(what >= kMarkerReport ? order_.marker_seen(what - kMarkerReport) : order_.key_seen());
}

void InputGate::release(const std::vector<std::uint64_t>& ids, bool now) {
  for (std::uint64_t id : ids) {
    auto it = held_.find(id);
    if (it == held_.end()) continue;
    outbox_.emplace_back(id, std::move(it->second));
    held_.erase(it);
  }
  if (now)
    pump();
  else if (!outbox_.empty())
    pump_soon(G_PRIORITY_HIGH);
}

// GTK drops a press, a key or a move for a window that is not viewable (a minimised one),
// and WebKit a plain press it finds a double press after in GDK's queue (that one is of a
// later click here): such an event waits, and all after it.
bool InputGate::can_go(const GdkEvent* ev) {
  if (!ev->any.window || !gdk_window_is_viewable(ev->any.window)) {
    pump_when_mapped();
    return false;
  }
  if (ev->type == GDK_BUTTON_PRESS) {
    GdkEvent* next = gdk_event_peek();
    const bool double_next = next && (next->type == GDK_2BUTTON_PRESS || next->type == GDK_3BUTTON_PRESS);
    if (next) gdk_event_free(next);
    if (double_next) {
      pump_soon(G_PRIORITY_DEFAULT_IDLE);
      return false;
    }
  }
  return true;
}

// Through GTK's own dispatch (its current event, the window's key handling), as when they came.
void InputGate::pump() {
  while (view_ && !outbox_.empty() && can_go(outbox_.front().second.get())) {
    auto [id, ev] = std::move(outbox_.front());
    outbox_.pop_front();
    const GdkEventType type = gdk_event_get_event_type(ev.get());
    if (type == GDK_KEY_PRESS || type == GDK_KEY_RELEASE) remember_key(ev.get(), type == GDK_KEY_PRESS ? id : 0);
    replaying_ = true;
    gtk_main_do_event(ev.get());
    replaying_ = false;
  }
  watch_reports();
}

void InputGate::pump_soon(int priority) {
  if (pump_idle_) return;
  pump_idle_ = g_idle_add_full(
      priority,
      +[](gpointer self) -> gboolean {
        auto* gate = static_cast<InputGate*>(self);
        gate->pump_idle_ = 0;
        gate->pump();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void InputGate::pump_when_mapped() {
  GtkWidget* top = view_ ? gtk_widget_get_toplevel(GTK_WIDGET(view_)) : nullptr;
  if (!top || map_handler_) return;
  mapped_watch_ = top;
  map_handler_ = g_signal_connect(top, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                                    auto* gate = static_cast<InputGate*>(self);
                                    g_signal_handler_disconnect(w, std::exchange(gate->map_handler_, 0));
                                    gate->pump_soon(G_PRIORITY_HIGH);
                                    return FALSE;
                                  }),
                                  this);
}

// A click held for keys the page has not reported gets a marker behind them, and buttons
// the page has not reported are probed for, a while after the page's last word of either
// (input_order.h). No timer lets anything go alone.
void InputGate::watch_reports() {
  if (tick_ || !(order_.needs_marker() || order_.awaits_marker() || order_.needs_probe())) return;
  if (!order_.awaits_marker()) marker_wait_us_ = kFirstMarkerWaitUs;
  tick_ = g_timeout_add(kAskAfterUs / 1000, +[](gpointer self) -> gboolean {
    auto* gate = static_cast<InputGate*>(self);
    if (gate->on_tick()) return G_SOURCE_CONTINUE;
    gate->tick_ = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

// Whether the tick is still needed.
bool InputGate::on_tick() {
  const bool marker = order_.needs_marker();
  const bool again = order_.awaits_marker();
  if (!marker && !again && !order_.needs_probe()) return false;
  if (!again) marker_wait_us_ = kFirstMarkerWaitUs;
  // What the outbox holds is not with WebKit yet: nothing can speak for it.
  if (!view_ || !outbox_.empty() || !viewable()) return true;
  const long long quiet = g_get_monotonic_time() - last_word_us_;
  if (marker && quiet >= kAskAfterUs) {
    send_marker();
  } else if (again && quiet >= marker_wait_us_) {
    marker_wait_us_ = std::min(2 * marker_wait_us_, kLongestMarkerWaitUs);
    send_marker();
  } else if (!marker && !again && !probe_out_ && quiet >= kAskAfterUs) {
    send_probe();
  }
  return true;
}

// Through GTK's dispatch like a held key: WebKit queues it behind every key it has, and the
// page's report script keeps it from the page.
void InputGate::send_marker() {
  if (!last_key_press_) return;
  // An input method that composes (GTK's Unicode entry) takes every key, the marker too, until
  // a press ends the composition: the waiting click ends it now, as it would on reaching WebKit.
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view_)) webkit_input_method_context_reset(im);
  const std::uint64_t id = ++next_id_;
  Event marker(gdk_event_copy(last_key_press_.get()));
  auto& k = marker->key;
  k.keyval = kMarkers[order_.marker_sent(id)].keyval;
  k.hardware_keycode = 0;
  k.state = 0;
  k.group = 0;
  k.is_modifier = 0;
  g_free(k.string);
  k.string = g_strdup("");
  k.length = 0;
  last_word_us_ = g_get_monotonic_time();
  outbox_.emplace_back(id, std::move(marker));
  pump();
}

void InputGate::send_probe() {
  probe_out_ = true;
  order_.probe_sent();
  auto* probe = new Probe{this, probe_generation_, g_get_monotonic_time()};
  webkit_web_view_call_async_javascript_function(view_, kFramesProbe, -1, nullptr, nullptr, nullptr, nullptr,
                                                 +[](GObject* view, GAsyncResult* result, gpointer data) {
                                                   GError* error = nullptr;
                                                   JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                                                   on_probe_answer(data, v, error);
                                                 },
                                                 probe);
}

void InputGate::on_probe_answer(void* data, JSCValue* value, GError* error) {
  std::unique_ptr<Probe> p(static_cast<Probe*>(data));
  if (value) g_object_unref(value);
  const bool ok = !error;
  if (error) g_error_free(error);
  InputGate* gate = p->gate;
  // The view is gone, or the page the probe was for.
  if (p->generation != gate->probe_generation_ || !gate->view_) return;
  gate->probe_out_ = false;
  gate->release(gate->order_.probe_answered(ok));
  // No report meanwhile: walk on without waiting.
  if (ok && gate->order_.needs_probe() && gate->outbox_.empty() && gate->last_word_us_ < p->sent_us) gate->send_probe();
}

// A probe still out was for the page before: its answer is not taken.
void InputGate::forget_probe() {
  ++probe_generation_;
  probe_out_ = false;
}

void InputGate::drop_all() {
  order_.release_all();
  held_.clear();
  outbox_.clear();
  forget_probe();
}

// Input held for a page that was replaced, or whose web process ended, was meant for that
// page alone (the new one has nothing where it was aimed yet).
void InputGate::page_gone() { drop_all(); }

void InputGate::forget_view() {
  drop_all();
  for (unsigned* source : {&tick_, &pump_idle_})
    if (*source) g_source_remove(std::exchange(*source, 0));
  if (map_handler_) g_signal_handler_disconnect(mapped_watch_, std::exchange(map_handler_, 0));
  view_ = nullptr;
}

}  // namespace mivo::shell
