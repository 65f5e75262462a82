#pragma once
// Shared by the window tests: the main loop run until a condition holds, and a script run in a
// view for its answer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace mivo::test {

inline void spin_until(const std::function<bool()>& done, int ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

// `js` is a function body; a returned promise is awaited. The answer as text, "error: ..." or "timeout".
inline std::string eval_in(WebKitWebView* view, const std::string& js) {
  struct Out {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may outlive a timed-out wait.
  auto* out = new std::shared_ptr<Out>(std::make_shared<Out>());
  std::shared_ptr<Out> mine = *out;
  webkit_web_view_call_async_javascript_function(
      view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* v, GAsyncResult* r, gpointer p) {
        std::unique_ptr<std::shared_ptr<Out>> hold(static_cast<std::shared_ptr<Out>*>(p));
        Out& o = **hold;
        GError* e = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(v), r, &e);
        if (value) {
          gchar* s = jsc_value_to_string(value);
          o.text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        } else {
          o.text = std::string("error: ") + (e ? e->message : "");
          g_clear_error(&e);
        }
        o.done = true;
      },
      out);
  spin_until([&] { return mine->done; });
  return mine->done ? mine->text : "timeout";
}

}  // namespace mivo::test
