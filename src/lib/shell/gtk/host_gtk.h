#pragma once
// The window host on GTK 3 + WebKitGTK 4.1 (see host_gtk.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/config/app_config.h"
#include "lib/dispatch/dispatcher.h"
#include "lib/platform/instance_lock.h"
#include "lib/platform/services.h"
#include "lib/shell/bridge.h"
#include "lib/shell/gtk/input_gate_gtk.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _JSCContext JSCContext;

namespace mivo::shell {

struct HostOptions {
  // Started by WebKitWebDriver: the automation session creates the page.
  bool automation = false;
};

void open_external(const std::string& url);

// Without a GPU render node that opens, has WebKit paint the page on the CPU; says in the log
// which painting was chosen and why. Before any other thread starts: it sets the environment
// the page's process inherits.
void choose_painting();

class GtkHost final : public platform::WindowHost {
 public:
  GtkHost(config::Context ctx, HostOptions options);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // The event commands, then the platform services (before the window exists).
  void register_services();
  // Creates the window and runs the event loop until it closes.
  Result<void> run();

  void emit_event(const std::string& event, const nlohmann::json& payload) override;
  void request_close() override;
  void destroy_window() override;
  void run_on_main(std::function<void()> fn) override;
  void* native_window() override;
  bool has_listener(const std::string& event) override;

 private:
  ipc::Invocation invocation(std::string cmd, nlohmann::json args) const;
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void answer_in_current_context(JSCContext* asked_in, std::function<void(JSCContext*)> send);
  void on_app_request(WebKitURISchemeRequest* req);
  void on_bridge_request(WebKitURISchemeRequest* req, std::string_view path);
  bool on_decide_policy(WebKitPolicyDecision* decision, int type);
  // The page's web process ended: reload the app page.
  void on_page_terminated(int reason);
  WebKitWebView* create_view(bool for_automation);
  void create_window(bool for_automation);
  // A later start asked for the window: brings it to the front; false once it is gone.
  bool show_window();

  config::Context ctx_;
  HostOptions options_;
  platform::PluginRegistry registry_;
  dispatch::Dispatcher dispatcher_;
  Bridge bridge_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  // An answer this soon after its message is made in the message's own script context.
  static constexpr std::int64_t kScriptContextTrustedUs = 5'000'000;
  // The view's input in the order it came.
  InputGate input_gate_;
  int page_restarts_ = 0;
  // Held while the window runs: one app per data folder.
  std::optional<platform::InstanceLock> instance_;
  long long last_page_restart_us_ = 0;
};

}  // namespace mivo::shell
