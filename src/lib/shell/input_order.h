// Keeps the mouse behind the keys the page has not taken yet. WebKit hands key events to
// the page one at a time and mouse events through a queue of their own, so on a busy
// page a click could reach it before keys typed earlier (a run sent with half its prompt,
// a field focused while the previous one still had keys to come). The host asks this
// record what to do with each event of the view; the page reports each key it received.
//
// A click waits for those keys however long they take. A key whose report never comes (a
// key into a frame of its own) is found out by probes: a script the page runs after the key
// WebKit has in flight, as WebKit sends both through the one channel in order. A probe sent
// right after the answer of another, that comes back with no key report, means the page
// took its key silently: the oldest key counted goes. A missed report so delays the click,
// never lets it pass a key.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace mivo::shell {

class InputOrder {
 public:
  // A key press; a button press; a button release; any other input event (moves, key releases).
  enum class Kind { Key, Press, Release, Other };

  // Whether an event goes to the view now; a held one comes back from a later call, in order.
  bool admit(Kind kind, std::uint64_t id);
  // The page received one key: the held events that may go now, oldest first.
  std::vector<std::uint64_t> key_seen();
  // A click waits for keys the page has not reported: the host should probe the page.
  bool needs_probe() const { return !held_.empty() && held_.front().kind == Kind::Press && sent_ != seen_; }
  void probe_sent();
  // The probe came back: the held events that may go now.
  std::vector<std::uint64_t> probe_answered();
  // The page received a button press or release. Keys held behind a held click go only
  // once the page has the click: WebKit resets its input method on a press it takes late,
  // which would swallow a key handed over just after it.
  std::vector<std::uint64_t> button_seen();
  // The page never reported the click (a press on a scroll bar has no page event).
  std::vector<std::uint64_t> stop_waiting_for_buttons();
  bool waiting_for_buttons() const { return buttons_out_ > 0; }
  // A new page (or none): every held event, oldest first; nothing is pending after.
  std::vector<std::uint64_t> release_all();
  void reset();

  bool holding() const { return !held_.empty(); }
  std::uint64_t pending_keys() const { return sent_ - seen_; }

 private:
  struct Held {
    Kind kind;
    std::uint64_t id;
  };
  std::vector<std::uint64_t> drain();

  std::uint64_t sent_ = 0;  // keys handed to the view
  std::uint64_t seen_ = 0;  // keys the page reported
  std::uint64_t buttons_out_ = 0;  // held button events handed over, not yet reported
  // Key reports so far; at the probe out: the reports and the keys handed over before it;
  // at the last answer: the reports, and whether the probe out was sent with none since.
  std::uint64_t reports_ = 0;
  std::uint64_t reports_at_probe_ = 0;
  std::uint64_t sent_at_probe_ = 0;
  std::uint64_t reports_at_answer_ = 0;
  bool answered_ = false;
  bool clean_ = false;
  bool probing_ = false;
  std::deque<Held> held_;
};

}  // namespace mivo::shell
