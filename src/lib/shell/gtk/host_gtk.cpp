// The GTK 3 + WebKitGTK 4.1 host: the window `main`, its webview, the app scheme
// serving the embedded frontend, and the page bridge (docs/bridge.md).
#include "lib/shell/gtk/host_gtk.h"
#include "lib/shell/gtk/main_thread.h"

#include <openssl/crypto.h>

#include <thread>

#include "lib/platform/temp_sweep.h"
#include "lib/platform/test_clock.h"
#include "lib/platform/user_choices.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/assets/asset_server.h"
#include "lib/commands/project_file.h"
#include "lib/platform/paths.h"
#include "lib/platform/register.h"

namespace mivo::shell {

using json = nlohmann::json;

namespace {

// Deleter for GRef. std::unique_ptr skips it for a null pointer, so the check matters when the
// deleter is called directly: g_object_unref on null logs a critical warning.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Takes over a reference that the caller already owns and adds none of its own. Use it for
// constructors that hand out a full reference; a widget starts with a floating reference, which
// its container takes instead, so widgets stay raw pointers here.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// The dark canvas colour (#0a0a0a), shown before the page paints.
constexpr GdkRGBA kStartBackground{10.0 / 255, 10.0 / 255, 10.0 / 255, 1.0};
// Must stay the same colour as kStartBackground (0x0a is 10). The window is painted from this rule
// and the webview from the GdkRGBA, so a difference would show as a flash between the two.
constexpr const char* kStartBackgroundCss = "window { background-color: #0a0a0a; }";

// How long the page gets to save and close the window after a signal to end; a shutdown
// sends SIGKILL some time later (systemd after 90 s).
constexpr std::chrono::seconds kSignalCloseWait{30};

bool is_app_uri(const char* uri) {
  return uri && (std::strncmp(uri, "mivo://app/", 11) == 0 || std::strcmp(uri, "mivo://app") == 0);
}

std::string origin_of(const char* uri) {
  if (!uri) return {};
  std::string_view u(uri);
  auto scheme_end = u.find("://");
  if (scheme_end == std::string_view::npos) return std::string(u.substr(0, u.find(':') + 1));
  auto path = u.find('/', scheme_end + 3);
  return std::string(u.substr(0, path));
}

// Shown in place of the app after the page's web process ended again and again: its unsaved
// work stays in the recovery copy, which the app page takes back when it is loaded again.
constexpr const char* kStoppedPageUri = "mivo://app/stopped";
// The F5 handler reads its target from the link, so the address stands in one place. The page is
// loaded under kStoppedPageUri, which is_app_uri accepts.
const char* stopped_page_html() {
  return R"HTML(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>MivoAI</title><style>
html,body{margin:0;height:100%;background:#0a0a0a;color:#f5f5f5;font:15px/1.6 sans-serif}
main{display:flex;flex-direction:column;align-items:center;justify-content:center;min-height:100%;padding:24px;box-sizing:border-box;text-align:center}
h1{font-size:20px;margin:0 0 12px}p{margin:0 0 8px;max-width:560px;color:#d4d4d4}
a{display:inline-block;margin-top:16px;padding:8px 22px;border-radius:10px;background:#f5f5f5;color:#0a0a0a;text-decoration:none}
</style></head><body><main data-testid="page-stopped">
<h1>画布页面已停止</h1>
<p>画布页面在一分钟内多次意外停止，已不再自动重新载入。</p>
<p>未保存的修改仍在恢复副本中，重新载入后会自动找回。</p>
<p>请点击“重新载入”或按 F5 键重新载入画布。</p>
<a id="reload" href="mivo://app/index.html?restarted=1">重新载入</a>
</main><script>addEventListener('keydown',(e)=>{if(e.key==='F5'){e.preventDefault();location.href=document.getElementById('reload').href;}});</script>
</body></html>)HTML";
}

// `wipe`: the body holds a secret and is zeroed when WebKit releases it.
void finish(WebKitURISchemeRequest* req, int status, const std::string& type,
            const std::vector<std::pair<std::string, std::string>>& headers, std::vector<std::uint8_t> body,
            bool wipe = false) {
  // The body moves into a heap vector because WebKit reads the stream after this function has
  // returned. GBytes points straight into that vector without a copy, and the release function
  // deletes it when the last reference goes.
  auto* data = new std::vector<std::uint8_t>(std::move(body));
  GDestroyNotify release = [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); };
  GDestroyNotify release_wiped = [](gpointer p) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(p);
    OPENSSL_cleanse(v->data(), v->size());
    delete v;
  };
  // One of two release functions is chosen here, since a GDestroyNotify can capture nothing. With
  // `wipe` the bytes are zeroed just before the vector is deleted, which covers this buffer
  // because the body was moved into it and not copied.
  GBytes* bytes = g_bytes_new_with_free_func(data->data(), data->size(), wipe ? release_wiped : release, data);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GRef<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(bytes)));
  // Drops the local reference; the stream keeps its own. The size has to be read before this.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(resp.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp.get(), type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  for (auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

// Ends the request with an error instead of a status, so the page's fetch fails and sees no
// response. The request keeps what it needs of the error, which is freed here.
void refuse(WebKitURISchemeRequest* req) {
  GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
  webkit_uri_scheme_request_finish_error(req, e);
  g_error_free(e);
}

// A missing header and an empty one both give an empty string, so callers cannot tell them apart.
std::string header(WebKitURISchemeRequest* req, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* v = h ? soup_message_headers_get_one(h, name) : nullptr;
  return v ? v : "";
}

// Undoes percent encoding, for example "%7B%7D" becomes "{}". GLib returns null for a malformed
// escape or an encoded zero byte, and that becomes an empty string here.
std::string unescape(const std::string& s) {
  char* u = g_uri_unescape_string(s.c_str(), nullptr);
  std::string out = u ? u : "";
  g_free(u);
  return out;
}

// Reads in blocks of 64 KiB and blocks the calling thread until the stream ends. A request without
// a body has a null stream and gives an empty vector.
std::vector<std::uint8_t> read_all(GInputStream* in) {
  std::vector<std::uint8_t> out;
  if (!in) return out;
  std::uint8_t buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Right-click shows the app's own menus (the page's contextmenu handlers); WebKit's own
// English menu is kept only for editing text, with Chinese labels.
bool keep_edit_items(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
  // Returning false makes the "context-menu" handler suppress WebKit's menu, which is the case for
  // a click on neither editable nor selected text.
  const bool editable = webkit_hit_test_result_context_is_editable(hit);
  const bool selection = webkit_hit_test_result_context_is_selection(hit);
  if (!editable && !selection) return false;
  struct Item {
    WebKitContextMenuAction action;
    const char* label;
  };
  static constexpr Item kItems[] = {
      {WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切"},
      {WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"},
      {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴"},
      {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选"},
  };
  // The offered actions are noted before the menu is emptied, because removing the items releases
  // them. The menu is then rebuilt in the order of kItems with just those actions WebKit had
  // offered: if it offered copy but not paste, no paste entry appears.
  std::vector<WebKitContextMenuAction> present;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    present.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  webkit_context_menu_remove_all(menu);
  for (const Item& it : kItems)
    if (std::find(present.begin(), present.end(), it.action) != present.end())
      webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(it.action, it.label));
  // A menu that ends up empty counts as not kept, so no blank popup is shown.
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace

// Opens an address with the system's opener, as one argument.
void open_external(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  GError* e = nullptr;
  // Only a failure to start the program is reported. The call does not wait for xdg-open, so its
  // exit status is not seen.
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &e)) {
    std::fprintf(stderr, "mivo: cannot start xdg-open: %s\n", e->message);
    g_error_free(e);
  }
}

// Video frames stay in memory where GL is software: reading a playing video's frame back from a
// software GL texture (a still frame, a poster) outlasted WebKit's 200 ms bound for it on a loaded
// machine, and the page then drew an older frame (the video's first one) under the new time.
static bool keep_video_frames_in_memory() {
  constexpr const char* kNoGlSink = "WEBKIT_GST_DISABLE_GL_SINK";
  // Any value already in the environment wins, even an empty one, so a user can override the
  // choice. The return value tells choose_painting whether its log line may mention the video
  // frames.
  if (const char* set = g_getenv(kNoGlSink)) {
    std::fprintf(stderr, "mivo: video frames left to WebKit: %s=%s is set\n", kNoGlSink, set);
    return false;
  }
  g_setenv(kNoGlSink, "1", TRUE);
  return true;
}

// Without a render node the process can open, WebKit's GL is software, and its GPU painting
// threads crashed the page's process there: the page's tiles are then painted on the CPU.
// Compositing keeps its GL: WebKit's path without it stalls the page for good when a video
// is played or paused while its frame waits to be drawn.
void choose_painting() {
  // WebKit's processes take these variables from the environment they are started with, so this
  // has to run before the first webview exists. Changing the environment is also not thread-safe,
  // which is another reason to do it early in the start.
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (const char* set = g_getenv(kCpuPainting)) {
    std::fprintf(stderr, "mivo: painting left to WebKit: %s=%s is set\n", kCpuPainting, set);
    return;
  }
  // Holds the reason for the log line. It changes once the folder opens, so the log tells a
  // missing /dev/dri apart from nodes that exist but cannot be opened.
  std::string why = "no /dev/dri";
  if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
    why = "no render node in /dev/dri opens";
    while (const char* name = g_dir_read_name(dir)) {
      // Other entries, such as card0, are display nodes and do not answer the question.
      if (!g_str_has_prefix(name, "renderD")) continue;
      const std::string node = std::string("/dev/dri/") + name;
      // The node is really opened, not just looked for, because it may exist while this user has
      // no right to it. The first node that opens settles the matter: painting is left alone and
      // the video frames are not touched either.
      const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      close(fd);
      g_dir_close(dir);
      std::fprintf(stderr, "mivo: painting left to WebKit: %s opens\n", node.c_str());
      return;
    }
    g_dir_close(dir);
  }
  // Reached when no render node opened. The video setting is made in this branch alone, so a
  // machine with a usable node keeps WebKit's defaults for both.
  g_setenv(kCpuPainting, "1", TRUE);
  const char* frames = keep_video_frames_in_memory() ? " and video frames in memory" : "";
  std::fprintf(stderr, "mivo: painting on the CPU%s: %s, so WebKit's GL would be software\n", frames, why.c_str());
}

// The bridge is built from ctx_.acl and not from the parameter, which has been moved from by then.
// It keeps references to dispatcher_ and registry_, so both must live as long as it does.
GtkHost::GtkHost(config::Context ctx, HostOptions options)
    : ctx_(std::move(ctx)),
      options_(options),
      dispatcher_(run_time_fs_scope()),
      bridge_(ctx_.acl, dispatcher_, registry_) {}

GtkHost::~GtkHost() = default;

void GtkHost::register_services() {
  // Leftovers of killed writers in the storage roots, off the main thread.
  std::thread([] {
    // The thread is detached and captures nothing of the host, so it may go on running after the
    // host is gone.
    std::vector<std::filesystem::path> roots = platform::user_choices().chosen_folders();
    roots.push_back(platform::app_local_data_dir() / "workspace");
    // Accounts after the first keep their projects in folders of their own.
    std::error_code ec;
    // A missing folder sets `ec` and yields the end iterator, so the loop does not run. The inner
    // error code is separate so that one unreadable entry does not end the walk over the others.
    for (std::filesystem::directory_iterator it(platform::app_local_data_dir() / "workspace-accounts", ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code t;
      // Symbolic links are left out, so the sweep is not led through them to folders elsewhere.
      if (it->is_directory(t) && !it->is_symlink(t)) roots.push_back(it->path());
    }
    roots.push_back(platform::download_dir() / "MivoAI Studio");  // exports made without a chosen folder
    platform::sweep_roots(roots);
  }).detach();
  // The emitter captures this host, so the bridge must not call it after the host has been
  // destroyed.
  bridge_.register_event_commands([this](const std::string& e, const json& p) { emit_event(e, p); });
  platform::register_services(registry_, *this, ctx_.acl);
}

// Builds a call such as window.__mivoDeliver && window.__mivoDeliver("saved", {"n":1}), using JSON
// text as JavaScript literals. The first half makes it a no-op in a page without the receiver.
// Invalid UTF-8 in the payload is replaced, where a plain dump() would throw.
void GtkHost::emit_event(const std::string& event, const json& payload) {
  std::string script = "window.__mivoDeliver && window.__mivoDeliver(" + json(event).dump() + ", " +
                       payload.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
  run_on_main([this, script = std::move(script)] {
    // Checked on the main thread at delivery time, since the window may have closed or the page
    // changed after the event was raised. In that case the event is dropped.
    if (!view_ || !is_app_uri(webkit_web_view_get_uri(view_))) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// Asks for a close the way the window's close button does: GTK raises a delete event, which a
// handler may hold back, for example while the page saves. destroy_window skips that step.
void GtkHost::request_close() {
  run_on_main([this] {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  });
}

// Ends the window at once. Its "destroy" handler clears window_ and view_ and quits the main loop,
// so a second call finds null and does nothing.
void GtkHost::destroy_window() {
  run_on_main([this] {
    if (window_) gtk_widget_destroy(window_);
  });
}

void GtkHost::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

void* GtkHost::native_window() { return window_; }

bool GtkHost::has_listener(const std::string& event) { return bridge_.has_listener(event); }

// Describes the caller by the address the view shows right now, so it has to run on the main
// thread. Without a view the origin is empty and from_app_origin is false.
ipc::Invocation GtkHost::invocation(std::string cmd, json args) const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  ipc::Invocation inv;
  inv.command = std::move(cmd);
  inv.args = std::move(args);
  inv.window_label = "main";
  inv.origin = origin_of(uri);
  inv.from_app_origin = is_app_uri(uri);
  return inv;
}

// Takes one message of the page through decode and route and answers later through the same reply
// object. Both the reply and the script context get a reference here, because the command may
// finish long after this handler has returned.
void GtkHost::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) return;  // dropped
  char* text = jsc_value_to_string(value);
  // Decoding comes before the wipe because it reads the text. A rejected message has no `secret`
  // flag to go by, so the raw text is searched for a key field instead and wiped if one is found.
  auto msg = bridge_.decode(text);
  // A message that carries an API key leaves no copy of it in freed memory.
  if (msg ? msg->secret : std::strstr(text, "_api_key\"") != nullptr) OPENSSL_cleanse(text, std::strlen(text));
  g_free(text);
  if (!msg) return;  // no key: dropped unanswered
  webkit_script_message_reply_ref(reply);
  // This reference is given up in one of two places: right after the quick answer below, or in
  // answer_in_current_context, which takes it over.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  const gint64 asked_us = g_get_monotonic_time();
  // The answer may arrive on another thread, so everything that touches WebKit or JavaScriptCore
  // is posted to the main thread.
  auto answer_page = [this, reply, js, asked_us](auto text) {  // text: a string or a shared SecureString
    run_on_main([this, reply, js, asked_us, text = std::move(text)]() mutable {
      // Must be called exactly once, since it releases the reply's reference. A null context means
      // there is nowhere to create the value; the reference is still released, and no value is
      // returned.
      auto send = [reply, text = std::move(text)](JSCContext* in) {
        if (in) {
          const char* chars;
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(text)>, std::string>) {
            chars = text.c_str();
          } else {
            chars = text->c_str();
          }
          GRef<JSCValue> v(jsc_value_new_string(in, chars));
          webkit_script_message_reply_return_value(reply, v.get());
        }
        webkit_script_message_reply_unref(reply);
      };
      // Measured from the arrival of the message to the moment of answering, so time spent waiting
      // for the main loop counts as well. A quick answer uses the context the message came in; a
      // slower one has to fetch the current context first.
      if (g_get_monotonic_time() - asked_us < kScriptContextTrustedUs) {
        send(js);
        g_object_unref(js);
      } else {
        answer_in_current_context(js, std::move(send));
      }
    });
  };
  bridge_.route(invocation(std::move(msg->cmd), std::move(msg->args)), [this, answer_page](Result<ipc::Answer> a) {
    // A secret answer avoids encode, whose result is a plain string. It travels by shared pointer
    // because std::function needs a copyable callable: copies of the closure then share one buffer
    // instead of multiplying the text.
    if (auto* s = a ? std::get_if<ipc::SecretText>(&*a) : nullptr)
      return answer_page(std::make_shared<const SecureString>(Bridge::encode_secret(*s->text)));
    answer_page(bridge_.encode(std::move(a)));
  });
}

// WebKit reads a reply's value in its shared script context, which it drops after 10 s
// unused: an answer that comes later is made in the context a fresh script result has.
void GtkHost::answer_in_current_context(JSCContext* asked_in, std::function<void(JSCContext*)> send) {
  // Carries the state through the single data pointer of the C callback, which takes ownership of
  // it.
  struct Late {
    JSCContext* asked_in;
    std::function<void(JSCContext*)> send;
  };
  // The window was closed while the command ran. Calling send with null still releases the reply,
  // and the context's reference is dropped here because no callback will do it.
  if (!view_) {
    send(nullptr);
    g_object_unref(asked_in);
    return;
  }
  // The script "0" does nothing; it is run for its result value, whose context is the one in use
  // now.
  webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr,
                                      +[](GObject* view, GAsyncResult* result, gpointer data) {
                                        std::unique_ptr<Late> late(static_cast<Late*>(data));
                                        GError* error = nullptr;
                                        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
                                        // On failure there is no value, so `now` is null and send
                                        // releases the reply without answering.
                                        JSCContext* now = v ? jsc_value_get_context(v) : nullptr;
                                        if (error) {
                                          std::fprintf(stderr, "mivo: a late answer found no page to go to: %s\n", error->message);
                                          g_error_free(error);
                                        } else if (now != late->asked_in) {
                                          std::fprintf(stderr, "mivo: the page's script context was renewed while a command ran\n");
                                        }
                                        // The context is borrowed from `v`, so the answer has to
                                        // be sent before `v` is released.
                                        late->send(now);
                                        if (v) g_object_unref(v);
                                        // Held until now so that the pointer comparison above
                                        // means something: had the old context been freed, a new
                                        // one could have received the same address.
                                        g_object_unref(late->asked_in);
                                      },
                                      new Late{asked_in, std::move(send)});
}

// Serves all requests of the app scheme. Everything under /__bridge/ branches off first, so an
// unknown bridge path is refused and never looked up among the assets.
void GtkHost::on_app_request(WebKitURISchemeRequest* req) {
  const char* path = webkit_uri_scheme_request_get_path(req);
  std::string_view p = path ? path : "";
  if (p.starts_with("/__bridge/")) return on_bridge_request(req, p);
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  auto r = assets::serve(ctx_.assets, ctx_.config.csp, kAppOrigin, uri ? uri : "");
  std::vector<std::pair<std::string, std::string>> headers;
  if (!r.csp.empty()) headers.emplace_back("Content-Security-Policy", r.csp);
  finish(req, r.status, r.content_type, headers, std::move(r.body));
}

void GtkHost::on_bridge_request(WebKitURISchemeRequest* req, std::string_view path) {
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(req);
  // All three conditions must hold before the path, the arguments or the body are looked at: the
  // right key, a request from this host's own view, and a view that shows an app page.
  if (!bridge_.key_matches(header(req, "X-Mivo-Key")) || from != view_ || !is_app_uri(webkit_web_view_get_uri(view_)))
    return refuse(req);
  if (path.starts_with(kBytesPath)) {
    // What follows the prefix is the token: "/__bridge/bytes/ab12" asks for "ab12". Taking the
    // data removes it, so a second fetch of the same token gets a 404.
    auto data = bridge_.take_bytes(path.substr(kBytesPath.size()));
    if (!data) return finish(req, 404, "text/plain", {}, {});
    return finish(req, 200, "application/octet-stream", {}, std::move(*data));
  }
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (path != kInvokePath || !method || std::strcmp(method, "POST") != 0) return refuse(req);
  // Parsing runs without exceptions. Malformed text, a missing header or a value that is not an
  // object all end as an empty object, so commands can rely on args being one.
  json args = json::parse(unescape(header(req, "X-Mivo-Args")), nullptr, false);
  if (!args.is_object()) args = json::object();
  auto inv = invocation(unescape(header(req, "X-Mivo-Command")), std::move(args));
  inv.has_bytes_body = true;
  inv.body = read_all(webkit_uri_scheme_request_get_http_body(req));
  // The answer comes later, so the request is kept alive until the matching unref at the end of
  // the posted function.
  g_object_ref(req);
  bridge_.route(std::move(inv), [this, req](Result<ipc::Answer> a) {
    // The request is finished on the main thread, whichever thread the command answered from. The
    // X-Mivo-Answer header tells the page whether to read the body as raw bytes or as JSON; a
    // failed command gives status 400 with its message as plain text.
    run_on_main([req, a = std::move(a)]() mutable {
      if (!a) {
        const std::string& e = a.error();
        finish(req, 400, "text/plain; charset=utf-8", {}, std::vector<std::uint8_t>(e.begin(), e.end()));
      } else if (auto* b = std::get_if<ipc::Bytes>(&*a)) {
        finish(req, 200, "application/octet-stream", {{"X-Mivo-Answer", "bytes"}}, std::move(b->data));
      } else if (auto* secret = std::get_if<ipc::SecretText>(&*a)) {
        // The literal lives in a wiped buffer, but the response needs a byte vector. That vector
        // is filled from a range of known length, so it does not regrow and leave pieces behind,
        // and the final `true` has finish zero it on release.
        const SecureString literal = Bridge::json_literal(*secret->text);
        std::vector<std::uint8_t> body(literal.view().begin(), literal.view().end());
        finish(req, 200, "application/json", {{"X-Mivo-Answer", "json"}}, std::move(body), true);
      } else {
        auto* record = std::get_if<ipc::Record>(&*a);
        std::string t = record ? record->value.dump(-1, ' ', false, json::error_handler_t::replace)
                               : std::get<json>(*a).dump(-1, ' ', false, json::error_handler_t::replace);
        finish(req, 200, "application/json", {{"X-Mivo-Answer", "json"}}, std::vector<std::uint8_t>(t.begin(), t.end()));
      }
      g_object_unref(req);
    });
  });
}

bool GtkHost::on_decide_policy(WebKitPolicyDecision* decision, int type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;
  // This cast is valid for the two types let through above; a response decision is a different
  // class.
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  std::string_view u = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_app_uri(uri) || u.starts_with("about:") || u.starts_with("blob:") || u.starts_with("data:")))
    return false;  // stays in the app
  // Other schemes are dropped without a message: they neither load in the view nor reach the
  // opener.
  if (u.starts_with("http://") || u.starts_with("https://")) open_external(std::string(u));
  webkit_policy_decision_ignore(decision);
  return true;
}

// Restarts the app page after its process ended, and gives up after repeated ends. An end that the
// program itself asked for, or one after the window has gone, needs nothing.
void GtkHost::on_page_terminated(int reason) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !view_) return;
  // A page that dies again right after each reload is not reloaded for ever.
  const gint64 now = g_get_monotonic_time();
  // The minute runs from the previous end, not from the first of a series. Ends at 0, 20 and 40 s
  // are reloaded; a fourth at 55 s raises the count to 4 and shows the stopped page. After a gap
  // of more than 60 s the count starts again at 1.
  if (now - last_page_restart_us_ > 60 * G_USEC_PER_SEC) page_restarts_ = 0;
  last_page_restart_us_ = now;
  if (++page_restarts_ > 3) {
    std::fprintf(stderr, "mivo: the page's web process ended %d times within a minute (reason %d); showing the stopped page\n",
                 page_restarts_, reason);
    // Loaded under an app address, so the link back to index.html counts as a navigation inside
    // the app. The count is kept: if the reloaded page ends again within the minute, this page
    // comes back.
    webkit_web_view_load_html(view_, stopped_page_html(), kStoppedPageUri);
    return;
  }
  std::fprintf(stderr, "mivo: the page's web process ended (reason %d); reloading the app page\n", reason);
  // The page tells the user and takes its unsaved work back from the recovery copy.
  webkit_web_view_load_uri(view_, "mivo://app/index.html?restarted=1");
}

// Returns a view with a floating reference, which the window takes when the view is added to it.
// Content manager, web context and automation flag are passed at construction because WebKit does
// not let them be changed later.
WebKitWebView* GtkHost::create_view(bool for_automation) {
  auto* ucm = webkit_user_content_manager_new();
  // Connected before the handler is registered, so that no message arrives unheard. The detail
  // after "::" has to match kMessageHandler.
  g_signal_connect(ucm, "script-message-with-reply-received::mivo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* r, gpointer self) -> gboolean {
                     static_cast<GtkHost*>(self)->on_message(v, r);
                     // TRUE tells WebKit that the message is taken and may be answered later
                     // through the reply.
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, std::string(kMessageHandler).c_str(), nullptr);
  input_gate_.add_reports(ucm);
  const char* allow[] = {"mivo://app/*", nullptr};
  // Both parts form one script, so the time scaling is in place before the bridge code runs, and
  // both run before the page's own scripts.
  std::string source = platform::time_scale_script() + bridge_.page_script();
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  // Throws when the configuration names no window.
  auto& w = ctx_.config.windows.at(0);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, w.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  // window.open never opens a second view (see "create"), so it need not wait for a gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // navigator.storage for the frontend's storage estimates.
  for (const char* id : {"StorageAPI", "StorageAPIEstimate"}) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
      // The feature belongs to the list, so the list is released after the loop. An identifier
      // this WebKit does not know matches nothing and changes nothing.
      WebKitFeature* f = webkit_feature_list_get(all, i);
      if (std::strcmp(webkit_feature_get_identifier(f), id) == 0) webkit_settings_set_feature_enabled(settings, f, TRUE);
    }
    webkit_feature_list_unref(all);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", ucm,
                                            "settings", settings, "is-controlled-by-automation", for_automation ? TRUE : FALSE,
                                            nullptr));
  // The view holds its own references to both objects, so the local ones can go.
  g_object_unref(settings);
  g_object_unref(ucm);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                     return static_cast<GtkHost*>(self)->on_decide_policy(d, t) ? TRUE : FALSE;
                   }),
                   this);
  // window.open never opens a second view: http(s) goes to the opener (decide-policy).
  g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* nav, gpointer) -> GtkWidget* {
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                     std::string_view u = uri ? uri : "";
                     if (u.starts_with("http://") || u.starts_with("https://")) open_external(std::string(u));
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     // What the window shows after a page ended, for the log.
                     if (e == WEBKIT_LOAD_FINISHED && host->page_restarts_ > 0)
                       if (const char* uri = webkit_web_view_get_uri(host->view_))
                         std::fprintf(stderr, "mivo: loaded %s after the page's web process ended\n", uri);
                     if (e != WEBKIT_LOAD_COMMITTED) return;
                     // At commit the new document replaces the old one. Resetting at the finished
                     // load instead would also remove the listeners that the new page had
                     // registered while loading.
                     host->bridge_.reset_listeners();
                   }),
                   this);
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* e, gpointer) -> gboolean {
                     std::fprintf(stderr, "mivo: cannot load %s: %s\n", uri ? uri : "", e ? e->message : "");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer self) {
                     static_cast<GtkHost*>(self)->on_page_terminated(static_cast<int>(r));
                   }),
                   this);
  input_gate_.watch(view);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) -> gboolean {
                     // The result is inverted: TRUE tells WebKit to show no menu.
                     return keep_edit_items(menu, hit) ? FALSE : TRUE;
                   }),
                   nullptr);
  // window.close() from the page, or the automation session's close.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     // Destroys the window directly instead of going through request_close, so the
                     // close is not put to the page again.
                     static_cast<GtkHost*>(self)->destroy_window();
                   }),
                   this);
  return view;
}

void GtkHost::create_window(bool for_automation) {
  auto& w = ctx_.config.windows.at(0);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), w.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window_), w.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), w.focus);
  if (ctx_.default_window_icon) {
    // The pixbuf does not copy the pixels; they stay in ctx_, which must outlive it. Each row is
    // four bytes (RGBA) per pixel.
    GRef<GdkPixbuf> icon(gdk_pixbuf_new_from_data(ctx_.default_window_icon->data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                  config::kWindowIconSize, config::kWindowIconSize,
                                                  config::kWindowIconSize * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  }
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* host = static_cast<GtkHost*>(self);
                     // The gate lets go of the view before the pointers are cleared. From here on
                     // posted functions find null and do nothing, and quitting the loop lets run()
                     // go on to its clean-up.
                     host->input_gate_.forget_view();
                     host->window_ = nullptr;
                     host->view_ = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // The canvas colour from the first frame: GTK and WebKit would paint white until
  // the page's own first paint, which takes seconds on a cold start.
  GRef<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kStartBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  view_ = create_view(for_automation);
  webkit_web_view_set_background_color(view_, &kStartBackground);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Comes after the view is in the window and before the first page loads, so the platform
  // services are attached before the page can call them.
  platform::attach_to_window({window_, view_, web_context_}, *this);
  // Under automation the view stays empty: the session receives it through "create-web-view" and
  // does the navigating.
  if (!for_automation) webkit_web_view_load_uri(view_, "mivo://app/index.html");
  if (w.visible) gtk_widget_show_all(window_);
}

// False means that the window is already gone, which the serving side of the instance lock gets as
// its answer.
bool GtkHost::show_window() {
  if (!window_) return false;
  gtk_window_deiconify(GTK_WINDOW(window_));
  // Null until the window has been realized; the fallback is then GDK_CURRENT_TIME.
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // The server's time, not "now": a request from another process carries no event time.
  guint32 when = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), when);
  return true;
}

// Runs the app from start to end on the calling thread. The instance is claimed before GTK starts,
// so a second start can end without a display. An error means the app could not start; a second
// start that found a running app ends as a success.
Result<void> GtkHost::run() {
  auto data_dir = platform::ensure_app_local_data_dir();
  // A second start of the same profile shows the running window and ends.
  int holder = 0;
  auto claimed = platform::InstanceLock::claim(data_dir, std::chrono::seconds(15), &holder);
  // Two layers: the outer result is a failure of claiming itself, the inner one is empty when
  // another process holds the profile.
  if (!claimed) return err(claimed.error());
  if (!*claimed) {
    // Said where it is seen: the window that came to the front may be on another display.
    std::fprintf(stderr,
                 "mivo: Mivo already runs on the data folder %s (process %d): its window was brought to the front, "
                 "and this start ends. To end that app, close its window or run: kill %d\n",
                 data_dir.c_str(), holder, holder);
    return {};
  }
  instance_ = std::move(**claimed);
  // Only the one running app writes projects: it knows what it wrote in earlier runs.
  commands::keep_project_writes_in(data_dir);
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open a display (gtk_init failed)");
  const char* cache_home = g_get_user_cache_dir();
  std::string cache_dir = std::string(cache_home) + "/" + platform::kAppIdentifier;
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", (data_dir / "webview").c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  GRef<WebKitWebContext> web_context(webkit_web_context_new_with_website_data_manager(data.get()));
  // A borrowed pointer for the callbacks. The owner is the local `web_context`, which lives until
  // run() returns.
  web_context_ = web_context.get();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(web_context_),
                                               (data_dir / "webview" / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The scheme must be registered before the window loads its first page. As a secure scheme the
  // page may use features limited to secure contexts, and as a CORS-enabled one it can be fetched
  // under the normal cross-origin rules.
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(
      web_context_, scheme.c_str(),
      +[](WebKitURISchemeRequest* req, gpointer self) { static_cast<GtkHost*>(self)->on_app_request(req); }, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* host = static_cast<GtkHost*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, host->ctx_.package.name.c_str());
                       auto& v = host->ctx_.package.version;
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The session gets the existing view and no new one is made, so a test
                       // drives the same window a user would see.
                       g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<GtkHost*>(self)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }
  create_window(options_.automation);
  // A logout, a shutdown, kill or Ctrl+C ends the app the way closing its window does: the page
  // saves first. On the main loop, so the close runs where every window operation runs.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kSignalCloseWait * platform::scripted_time_scale().value_or(1));
  // Each signal gets its own copy, owned by its source and deleted by the destroy function when
  // that source is removed.
  struct SignalWatch {
    GtkHost* host;
    const char* name;
    std::chrono::milliseconds wait;
  };
  std::vector<guint> signal_watches;
  for (auto [number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}})
    signal_watches.push_back(g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, number,
        +[](gpointer data) -> gboolean {
          auto* w = static_cast<SignalWatch*>(data);
          platform::close_for_signal(*w->host, w->name, w->wait);
          // The watch stays in place, so a repeated signal is handled here too and does not kill
          // the process by default.
          return G_SOURCE_CONTINUE;
        },
        new SignalWatch{this, name, wait}, +[](gpointer data) { delete static_cast<SignalWatch*>(data); }));
  guint watch = 0;
  // A negative descriptor means there is nothing to listen on, so `watch` stays 0 and is not
  // removed later.
  if (instance_->listen_fd() >= 0) {
    watch = g_unix_fd_add(instance_->listen_fd(), G_IO_IN, +[](gint, GIOCondition, gpointer self) -> gboolean {
      auto* host = static_cast<GtkHost*>(self);
      host->instance_->serve([host] { return host->show_window(); });
      return G_SOURCE_CONTINUE;
    }, this);
  }
  // Blocks until the window's "destroy" handler quits the loop.
  gtk_main();
  // The sources go before the lock is released, since their callbacks use instance_ and this host.
  if (watch) g_source_remove(watch);
  for (guint id : signal_watches) g_source_remove(id);
  // The window is gone: the next start runs while this one finishes its writes.
  instance_->release();
  // The context is freed when this function returns, so the borrowed pointer is cleared first.
  web_context_ = nullptr;
  return {};
}

}  // namespace mivo::shell
