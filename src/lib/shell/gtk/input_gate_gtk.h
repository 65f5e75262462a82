#pragma once
// The window half of the input order (lib/shell/input_order.h) for one WebKit view: its
// input events held and handed over in order, the page's reports of them, the marker key
// and the frame probes.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/shell/input_order.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _JSCValue JSCValue;
typedef struct _GError GError;
typedef union _GdkEvent GdkEvent;
typedef struct _GtkWidget GtkWidget;

namespace mivo::shell {

class InputGate {
 public:
  InputGate() = default;
  ~InputGate();
  InputGate(const InputGate&) = delete;
  InputGate& operator=(const InputGate&) = delete;

  // The page script that reports each key and button a document received, in every frame,
  // and its handler, for a view made with `ucm`.
  void add_reports(WebKitUserContentManager* ucm);
  // Puts the view's input in order, ahead of WebKit's own handlers; a new page, or the end
  // of the page's web process, takes the input held for the page with it.
  void watch(WebKitWebView* view);
  // The view is being destroyed.
  void forget_view();

  // The page script's source (the marker's test comes from the gate's one description of it).
  static std::string report_script();

 private:
  struct EventFree {
    void operator()(GdkEvent* ev) const;
  };
  using Event = std::unique_ptr<GdkEvent, EventFree>;
  // A key event handed to the view, to know it again when WebKit hands it back. A press and
  // its release may share a time stamp (the X server takes queued keys in one millisecond on a
  // loaded machine): the type keeps a release from passing for the next press. `id`: the input
  // id of a press (0 for a release); `returned`: WebKit handed it back.
  struct SentKey {
    int type = 0;
    std::uint32_t time = 0;
    std::uint16_t keycode = 0;
    unsigned state = 0;
    std::uint64_t id = 0;
    bool returned = false;
  };

  void page_gone();
  bool on_input(GdkEvent* ev);
  void on_report(int what);
  void key_back(const GdkEvent* ev);
  void remember_key(const GdkEvent* ev, std::uint64_t id);
  // Held events the order lets go: through GTK's dispatch in order, now or soon.
  void release(const std::vector<std::uint64_t>& ids, bool now = true);
  void pump();
  bool can_go(const GdkEvent* ev);
  void pump_when_mapped();
  void pump_soon(int priority);
  void watch_reports();
  bool on_tick();
  void send_marker();
  void send_probe();
  static void on_probe_answer(void* probe, JSCValue* value, GError* error);
  void forget_probe();
  void drop_all();
  bool viewable() const;

  WebKitWebView* view_ = nullptr;
  InputOrder order_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Event> held_;
  // Let go by the order, not yet through GTK: events GTK would drop (its window unmapped) or
  // WebKit would (a plain press GDK's queue shows a double press after) wait here, and all
  // input after them.
  std::deque<std::pair<std::uint64_t, Event>> outbox_;
  bool replaying_ = false;
  unsigned tick_ = 0;
  unsigned pump_idle_ = 0;
  GtkWidget* mapped_watch_ = nullptr;  // the toplevel whose map lets the outbox go on
  unsigned long map_handler_ = 0;
  bool probe_out_ = false;
  unsigned probe_generation_ = 0;
  // The page's last word of its input (a report, a returned key), or the last marker sent.
  long long last_word_us_ = 0;
  long long marker_wait_us_ = 0;
  // WebKit hands back every key the page left alone (most releases), late when the page was busy.
  std::array<SentKey, 512> sent_keys_{};
  std::size_t sent_key_next_ = 0;
  // The last key press handed to the view: the model of a marker key.
  Event last_key_press_;
};

}  // namespace mivo::shell
