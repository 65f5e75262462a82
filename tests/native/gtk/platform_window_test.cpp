// The GTK halves of the platform services in a real window (needs a display:
// ctest runs inside scripts/sandbox.sh; without one the tests skip).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/platform/asset_serve.h"
#include "lib/platform/register.h"
#include "lib/platform/scopes.h"
#include "view_support.h"

namespace fs = std::filesystem;
using namespace mivo;
using nlohmann::json;

namespace {

// Keeps the events it is given by name, drops their payload, and runs work meant for the main loop
// at once on the calling thread. `window` is set and cleared by the fixture below, so it is null
// once the window is gone.
struct FakeHost : platform::WindowHost {
  GtkWidget* window = nullptr;
  bool listening = false;
  std::vector<std::string> events;
  void emit_event(const std::string& e, const json&) override { events.push_back(e); }
  // GTK only queues the close here and sends delete-event from a later turn of the main loop, so a
  // caller has to run the loop before it can see an event or a destroyed window.
  void request_close() override { gtk_window_close(GTK_WINDOW(window)); }
  void destroy_window() override {
    if (window) gtk_widget_destroy(window);
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void* native_window() override { return window; }
  bool has_listener(const std::string& e) override { return listening && e == "mivo://close-requested"; }
};

using mivo::test::spin_until;

// One real window with a web view, attached to a FakeHost. `destroyed` is set by the window's
// destroy signal, which is how the tests tell a close that went through from one held back.
struct Window : ::testing::Test {
  FakeHost host;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
  bool destroyed = false;

  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    context = webkit_web_context_new_ephemeral();
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_signal_connect(host.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* t = static_cast<Window*>(self);
                       t->destroyed = true;
                       // Cleared so that neither TearDown nor destroy_window destroys the window a
                       // second time.
                       t->host.window = nullptr;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(view));
    platform::attach_to_window({host.window, view, context}, host);
    gtk_widget_show_all(host.window);
  }
  void TearDown() override {
    // The window goes before the context its view was made with. After a skipped SetUp both
    // pointers are still null.
    if (host.window) gtk_widget_destroy(host.window);
    if (context) g_object_unref(context);
  }

  std::string eval(const std::string& js) { return mivo::test::eval_in(view, js); }
  void load(const std::string& uri) {
    bool finished = false;
    // The handler writes to a local of this call, so it has to be disconnected before the return.
    // WebKit sends FINISHED after a failed load too, which ends the wait as well.
    gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer f) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(f) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_uri(view, uri.c_str());
    spin_until([&] { return finished; });
    g_signal_handler_disconnect(view, id);
  }
};

TEST_F(Window, CloseIsHeldOnlyWhileThePageListens) {
  host.listening = true;
  host.request_close();
  spin_until([&] { return !host.events.empty(); }, 1000);
  ASSERT_EQ(host.events, std::vector<std::string>{"mivo://close-requested"});
  EXPECT_FALSE(destroyed);  // held

  host.listening = false;  // no (or a broken) page: the window closes at once
  host.request_close();
  spin_until([&] { return destroyed; }, 10000);
  EXPECT_TRUE(destroyed);
}

TEST_F(Window, CloseIsNotHeldByAPageWhoseProcessEnded) {
  load("about:blank");
  // The host goes on claiming a listener, so only the ended web process can let the close through.
  host.listening = true;
  webkit_web_view_terminate_web_process(view);
  // The condition is never met: this turns the main loop for 300 ms, so that word of the ended
  // process can arrive before the close.
  spin_until([] { return false; }, 300);
  host.request_close();
  spin_until([&] { return destroyed; }, 10000);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(host.events.empty());
}

TEST_F(Window, AssetSchemeServesScopedFilesOnly) {
  // A 1x1 PNG.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xfc, 0xcf, 0xc0, 0x50, 0x0f, 0x00, 0x04, 0x85, 0x01, 0x80,
      0x84, 0xa9, 0x8c, 0x21, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  const std::string image(reinterpret_cast<const char*>(png), sizeof png);
  fs::path inside = fs::path(g_get_home_dir()) / ("mivo-gtk-test-" + std::to_string(::getpid()));
  fs::path outside = fs::temp_directory_path() / ("mivo-gtk-outside-" + std::to_string(::getpid()));
  put(inside / "page.html", "<meta charset=utf-8><p id=t>资产</p>");
  put(inside / "dot.png", image);
  put(outside / "dot.png", image);
  put(outside / "later" / "p1" / "assets" / "dot.png", image);

  load("asset://localhost/" + platform::percent_encode_component((inside / "page.html").string()));
  EXPECT_EQ(eval("return document.getElementById('t').textContent"), "资产");
  EXPECT_EQ(eval("return typeof window.__MIVO_MEDIA_BASE__"), "string");
  // Each image answers with its width, 1 for the PNG above, or -1 when it fails to load, in the
  // order a, b, c. "1,-1,-1" thus means the file under the home directory was served and both
  // under the temporary one were refused.
  const std::string show =
      "return Promise.all([a, b, c].map((p) => new Promise((ok) => { const i = new Image();"
      " i.onload = () => ok(i.naturalWidth); i.onerror = () => ok(-1);"
      " i.src = 'asset://localhost/' + encodeURIComponent(p); }))).then((r) => r.join(','));";
  const std::string args = "const a = " + json((inside / "dot.png").string()).dump() +
                           ", b = " + json((outside / "dot.png").string()).dump() +
                           ", c = " + json((outside / "later" / "p1" / "assets" / "dot.png").string()).dump() + ";";
  EXPECT_EQ(eval(args + show), "1,-1,-1");
  // An authorized folder opens its projects' assets/ to the asset scope.
  platform::runtime_fs_scope().allow_directory(outside / "later", true);
  // c now lies in an allowed folder, while b is beside `later`, not in it. c is asked for by the
  // same URL as before, so the earlier refusal must not stick.
  EXPECT_EQ(eval(args + show), "1,-1,1");
  fs::remove_all(inside);
  fs::remove_all(outside);
}

}  // namespace
