// The input gate in a real window: events put into GDK's queue come through GTK's dispatch
// like a display's, with the fields chosen (the same time stamp on two keys, as a loaded X
// server gives), into a WebKit view whose page is made busy on a key (needs a display:
// ctest runs inside scripts/sandbox.sh).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/shell/gtk/input_gate_gtk.h"
#include "view_support.h"

using mivo::shell::InputGate;

namespace {

using mivo::test::spin_until;

// A text field and a button; the page notes every trusted key and button it gets, and
// can be made busy on the keydown of a given key.
constexpr const char* kPage = R"HTML(<!doctype html><html><body style="margin:0">
<textarea id="t" style="position:absolute;left:10px;top:10px;width:300px;height:60px"></textarea>
<button id="b" style="position:absolute;left:10px;top:100px;width:200px;height:60px">run</button>
<script>
  window.seen = [];
  window.busyOn = {};
  const note = (e) => { if (e.isTrusted) seen.push(e.type + ':' + (e.key ?? e.target.id) + (e.type === 'keydown' ? ':' + e.code + ':' + e.keyCode : '')); };
  for (const t of ['keydown', 'keyup', 'mousedown', 'mouseup', 'click']) addEventListener(t, note, true);
  addEventListener('keydown', (e) => {
    const ms = busyOn[e.key + ':' + document.getElementById('t').value.length];
    if (ms) { const t = performance.now(); while (performance.now() - t < ms); }
  }, true);
</script></body></html>)HTML";

struct Gate : ::testing::Test {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<InputGate> gate;
  guint32 time = 1000;
  // Before the gate hears of a report (its value); after the gate let a key press through,
  // whether it stops there, short of WebKit (as an input method that keeps a key).
  std::function<void(int)> before_report = [](int) {};
  std::function<bool(guint keyval)> keep_key = [](guint) { return false; };

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    gate = std::make_unique<InputGate>();
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::mivoKeys", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                       static_cast<Gate*>(self)->before_report(jsc_value_to_int32(webkit_javascript_result_get_js_value(r)));
                     }),
                     this);
    gate->add_reports(ucm);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    gate->watch(view);
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* ev, gpointer self) -> gboolean {
                       return static_cast<Gate*>(self)->keep_key(ev->keyval) ? TRUE : FALSE;
                     }),
                     this);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Gate*>(self)->gate->forget_view();
                     }),
                     this);
    gtk_widget_show_all(window);
    load();
  }
  void load() {
    bool finished = false;
    gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer f) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(f) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_html(view, kPage, "http://localhost/");
    spin_until([&] { return finished && gtk_widget_get_mapped(window); });
    g_signal_handler_disconnect(view, id);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    ASSERT_EQ(eval("document.getElementById('t').focus(); return document.activeElement.id"), "t");
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    gate.reset();
  }

  std::string eval(const std::string& js) { return mivo::test::eval_in(view, js); }

  static guint16 keycode_of(guint keyval) {
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n);
    const guint16 code = n > 0 ? keys[0].keycode : 0;
    g_free(keys);
    return code;
  }
  // A key event into GDK's queue, as the display's; `at`: its time stamp.
  void key(GdkEventType type, guint keyval, guint32 at, guint state = 0) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    ev->key.time = at;
    ev->key.keyval = keyval;
    ev->key.state = state;
    ev->key.hardware_keycode = keycode_of(keyval);
    ev->key.string = g_strdup("");
    gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_put(ev);
    gdk_event_free(ev);
  }
  void type(const std::string& text) {
    for (char c : text) {
      key(GDK_KEY_PRESS, gdk_unicode_to_keyval(c), ++time);
      key(GDK_KEY_RELEASE, gdk_unicode_to_keyval(c), ++time);
    }
  }
  void pointer(GdkEventType type, double x, double y) {
    GdkEvent* ev = gdk_event_new(type);
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(view));
    ev->any.window = GDK_WINDOW(g_object_ref(w));
    int ox = 0, oy = 0;
    gdk_window_get_origin(w, &ox, &oy);
    if (type == GDK_MOTION_NOTIFY) {
      ev->motion.time = ++time;
      ev->motion.x = x;
      ev->motion.y = y;
      ev->motion.x_root = ox + x;
      ev->motion.y_root = oy + y;
    } else {
      ev->button.time = ++time;
      ev->button.x = x;
      ev->button.y = y;
      ev->button.x_root = ox + x;
      ev->button.y_root = oy + y;
      ev->button.button = 1;
      ev->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_event_put(ev);
    gdk_event_free(ev);
  }
  // A click on the page's button.
  void click() {
    pointer(GDK_MOTION_NOTIFY, 60, 130);
    pointer(GDK_BUTTON_PRESS, 60, 130);
    pointer(GDK_BUTTON_RELEASE, 60, 130);
  }
  std::string seen() { return eval("return seen.join(' ')"); }
  std::string value() { return eval("return document.getElementById('t').value"); }
  // The keydowns of capitals and the presses, in the order the page got them.
  std::string order() {
    return eval("return seen.filter((s) => /^keydown:[A-Z]:|^mousedown/.test(s)).map((s) => s.split(':').slice(0, 2).join(':')).join(' ')");
  }
  bool clicked() { return clicks() > 0; }
  int clicks() { return std::stoi(eval("return seen.filter((s) => s === 'click:b').length")); }
};

// WebKit hands back a key press the page left alone (a Shift): the gate must let it reach
// WebKit's handler at once, or WebKit passes the next key it gets to the window instead of
// the page. Here two Shift presses share their time stamp (a loaded X server stamps the keys
// it takes at once with one millisecond), so the second looked like the first one coming
// back (the click went before "B"), and the first one's return like a new key: counted,
// never reported, it kept the next click after typing waiting for good.
TEST_F(Gate, AKeyWebKitHandsBackIsNeverHeldAlsoOneWithTheTimeStampOfAnother) {
  type("ab");
  spin_until([&] { return value() == "ab"; });
  eval("busyOn = { 'A:2': 300 }; return 0");  // the click comes meanwhile
  const guint32 at = time += 10;
  for (guint letter : {GDK_KEY_A, GDK_KEY_B}) {
    key(GDK_KEY_PRESS, GDK_KEY_Shift_L, at);
    key(GDK_KEY_PRESS, letter, at, GDK_SHIFT_MASK);
    key(GDK_KEY_RELEASE, letter, at, GDK_SHIFT_MASK);
    key(GDK_KEY_RELEASE, GDK_KEY_Shift_L, at, GDK_SHIFT_MASK);
  }
  click();
  spin_until([&] { return clicks() == 1; }, 15000);
  EXPECT_EQ(value(), "abAB");
  EXPECT_EQ(order(), "keydown:A keydown:B mousedown:b") << seen();
  eval("busyOn = { 'C:4': 300 }; return 0");
  key(GDK_KEY_PRESS, GDK_KEY_Shift_L, ++time);
  key(GDK_KEY_PRESS, GDK_KEY_C, ++time, GDK_SHIFT_MASK);
  key(GDK_KEY_RELEASE, GDK_KEY_C, ++time, GDK_SHIFT_MASK);
  key(GDK_KEY_RELEASE, GDK_KEY_Shift_L, ++time, GDK_SHIFT_MASK);
  click();
  spin_until([&] { return clicks() == 2; }, 15000);
  EXPECT_EQ(clicks(), 2) << seen();
  EXPECT_EQ(order(), "keydown:A keydown:B mousedown:b keydown:C mousedown:b") << seen();
}

// A key the page never gets (an input method kept it: IBus and Fcitx take a key and hand
// it to GTK again) is never reported: the marker sent behind it says it was taken.
TEST_F(Gate, AKeyThePageNeverGetsDoesNotKeepTheClick) {
  keep_key = [](guint keyval) { return keyval == GDK_KEY_q; };
  type("xq");
  click();
  spin_until([&] { return clicked(); }, 15000);
  EXPECT_TRUE(clicked()) << seen();
  EXPECT_EQ(value(), "x");
}

// GTK's own input method composing (its Unicode entry, Ctrl+Shift+U) takes every key, a letter
// that is no hex digit and the marker too, until a press ends the composition: the held click
// ends it as it would on reaching WebKit, and goes.
TEST_F(Gate, AClickAfterKeysAComposingInputMethodTookGoes) {
  type("x");
  key(GDK_KEY_PRESS, GDK_KEY_U, ++time, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  key(GDK_KEY_RELEASE, GDK_KEY_U, ++time, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  type("z");
  click();
  spin_until([&] { return clicked(); }, 15000);
  EXPECT_TRUE(clicked()) << seen();
  EXPECT_EQ(value(), "x");
}

// A marker that brings no word (WebKit passed it to the window) is followed by another of
// another kind, whose report lets the click go; the page sees neither.
TEST_F(Gate, AMarkerThatBringsNoWordIsFollowedByAnother) {
  int markers_kept = 0;
  keep_key = [&](guint keyval) { return keyval == GDK_KEY_q || (keyval == GDK_KEY_3270_Attn && ++markers_kept == 1); };
  type("xq");
  click();
  spin_until([&] { return clicked(); }, 15000);
  EXPECT_TRUE(clicked()) << seen();
  EXPECT_EQ(markers_kept, 1);
  EXPECT_EQ(seen().find("Attn"), std::string::npos) << seen();
  EXPECT_EQ(seen().find("CrSel"), std::string::npos) << seen();
}

// GTK drops a press (and a key) for a window that is not viewable, but not the release: a
// click let go while the window was minimised waits until it is shown again.
TEST_F(Gate, AClickDueWhileTheWindowIsHiddenGoesWhenItIsShown) {
  eval("busyOn = { 'x:0': 500 }; return 0");
  type("xy");
  click();
  spin_until([] { return !gdk_events_pending(); });  // the gate has the click
  GdkWindow* top = gtk_widget_get_window(window);
  gdk_window_hide(top);
  // The keys reach the page meanwhile (WebKit has them), and their reports let the click go.
  spin_until([&] { return value() == "xy"; });
  EXPECT_EQ(seen().find("mouse"), std::string::npos) << seen();
  gdk_window_show(top);
  spin_until([&] { return clicked(); }, 15000);
  EXPECT_TRUE(clicked()) << seen();
  EXPECT_EQ(order(), "mousedown:b") << seen();
}

// WebKit drops a plain press when GDK's queue shows a double press next (that one is of a
// later click here): a held click waits until it has gone by.
TEST_F(Gate, AHeldClickGoesBeforeALaterDoublePress) {
  int keys = 0;
  before_report = [&](int what) {
    if (what != 0 || ++keys != 2) return;
    pointer(GDK_2BUTTON_PRESS, 60, 130);
    pointer(GDK_BUTTON_RELEASE, 60, 130);
  };
  eval("busyOn = { 'x:0': 300 }; return 0");
  type("xy");
  click();
  spin_until([&] { return eval("return seen.filter((s) => s === 'mouseup:b').length") == "2"; }, 15000);
  EXPECT_EQ(eval("return seen.filter((s) => s.startsWith('mouse')).join(' ')"), "mousedown:b mouseup:b mousedown:b mouseup:b") << seen();
}

// A new page, or the end of the page's web process, takes the click held for the page with
// it (the new page has nothing where it was aimed): nothing waits on that page's keys after.
TEST_F(Gate, AHeldClickGoesWithItsPage) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "the web process ended" : "a new page");
    // Neither the key nor a marker reaches the page: the click waits for as long as it lives.
    keep_key = [](guint keyval) { return keyval == GDK_KEY_q || keyval > 0xfd00; };
    type("q");
    click();
    spin_until([] { return !gdk_events_pending(); });
    if (crash) webkit_web_view_terminate_web_process(view);
    load();
    keep_key = [](guint) { return false; };
    type("z");
    click();
    spin_until([&] { return clicked(); }, 15000);
    EXPECT_EQ(eval("return seen.filter((s) => s.startsWith('mousedown')).length"), "1") << seen();
    EXPECT_EQ(order(), "mousedown:b") << seen();
  }
}

}  // namespace
