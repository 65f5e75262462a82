#pragma once
// The window host on GTK 3 + WebKitGTK 4.1 (see host_gtk.cpp).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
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
#include "lib/shell/input_order.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _JSCContext JSCContext;
typedef struct _GError GError;
typedef union _GdkEvent GdkEvent;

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
  // The view's input in the order it came (lib/shell/input_order.h): true when held.
  bool on_view_input(GdkEvent* ev);
  void replay(const std::vector<std::uint64_t>& ids);
  void watch_reports();
  void send_probe();
  void send_marker();
  static void on_probe_answer(void* probe, JSCValue* value, GError* error);
  void drop_held_input();
  void forget_probe();
  // A key event WebKit handed back to the window: its record, else null.
  struct RecentKey;
  RecentKey* key_again(const GdkEvent* ev);
  void remember_key(const GdkEvent* ev, std::uint64_t id);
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
  // A press and its release may share a time stamp (the X server takes queued keys in one
  // millisecond on a loaded machine): the type keeps a release from passing for the next press.
  // `id`: the input id of a press (0 for a release); `returned`: WebKit handed it back once.
  struct RecentKey {
    int type = 0;
    std::uint32_t time = 0;
    std::uint16_t keycode = 0;
    unsigned state = 0;
    std::uint64_t id = 0;
    bool returned = false;
  };
  struct GdkEventFree {
    void operator()(GdkEvent* ev) const;
  };
  // Held input asks after what it waits for this long after the page's last word of it.
  static constexpr int kProbeAfterMs = 250;
  // An answer this soon after its message is made in the message's own script context.
  static constexpr std::int64_t kScriptContextTrustedUs = 5'000'000;
  InputOrder input_order_;
  std::map<std::uint64_t, GdkEvent*> held_input_;
  std::uint64_t next_input_id_ = 0;
  unsigned probe_timer_ = 0;
  bool probe_out_ = false;
  unsigned probe_generation_ = 0;
  long long last_report_us_ = 0;
  bool replaying_ = false;
  // WebKit hands back every key the page left alone (most releases), late when the page was busy.
  std::array<RecentKey, 512> recent_keys_{};
  std::size_t recent_key_next_ = 0;
  // The last key press handed to the view: the model of a marker key.
  std::unique_ptr<GdkEvent, GdkEventFree> last_key_press_;
  int page_restarts_ = 0;
  // Held while the window runs: one app per data folder.
  std::optional<platform::InstanceLock> instance_;
  long long last_page_restart_us_ = 0;
};

}  // namespace mivo::shell
