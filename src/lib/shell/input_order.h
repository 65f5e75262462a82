// Keeps the mouse and the keys in the order they came. WebKit hands key events to the
// page one at a time and mouse events through a queue of their own, so on a busy page a
// click could reach it before keys typed earlier (a run sent with half its prompt, a field
// focused while the previous one still had keys to come), and keys typed after a click
// before the click (keys into the field before, or lost: WebKit resets its input method on
// a press it takes late). The host asks this record what to do with each event of the
// view; the page reports each key and button it received.
//
// A click waits for the keys before it, and a key for the presses and releases before it,
// however long they take. A report that never comes (a key into a frame of its own, a
// press on a scroll bar) is found out by probes, scripts WebKit sends the page through the
// channel of the input events, in order:
// - A key probe runs after the key WebKit has in flight. One sent right after the answer of
//   another, that comes back with no key report, means the page took its key silently:
//   the oldest key counted goes.
// - A frame probe also waits for two frames of the page: WebKit answers a pointer move only
//   at the frame after it and sends the next mouse event on that answer, so each such probe
//   answered moves its mouse queue on by one event at least. Enough of them with no button
//   report between (a move can stand before each button event, and one event is in flight)
//   mean the page took the buttons counted silently.
// A missed report so delays the input after it, never lets it pass.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace mivo::shell {

class InputOrder {
 public:
  // A key press; a button press; a button release; any other input event (moves, key releases).
  enum class Kind { Key, Press, Release, Other };
  enum class Probe { Nothing, Keys, Frames };

  // Whether an event goes to the view now; a held one comes back from a later call, in order.
  bool admit(Kind kind, std::uint64_t id);
  // The page received one key: the held events that may go now, oldest first.
  std::vector<std::uint64_t> key_seen();
  // The page received a button press or release.
  std::vector<std::uint64_t> button_seen();
  // The probe something held waits for, or buttons the page has not reported, if any.
  Probe needs_probe() const;
  // The host sends the probe needs_probe() asked for.
  void probe_sent();
  // The probe came back (a frame probe that failed counts for no frames): the held events
  // that may go now.
  std::vector<std::uint64_t> probe_answered(bool ok = true);
  // A new page (or none): every held event, oldest first; nothing is pending after.
  std::vector<std::uint64_t> release_all();

  bool holding() const { return !held_.empty(); }
  std::uint64_t pending_keys() const { return sent_ - seen_; }
  std::uint64_t pending_buttons() const { return buttons_out_; }

 private:
  struct Held {
    Kind kind;
    std::uint64_t id;
  };
  std::vector<std::uint64_t> drain();
  bool goes(Kind kind) const;
  void hand_over(Kind kind);
  void buttons_changed();

  std::uint64_t sent_ = 0;  // keys handed to the view
  std::uint64_t seen_ = 0;  // keys the page reported
  std::uint64_t buttons_out_ = 0;  // presses and releases handed over, not yet reported
  // Key reports so far; at the probe out: the reports and the keys handed over before it;
  // at the last answer: the reports, and whether the probe out was sent with none since.
  std::uint64_t reports_ = 0;
  std::uint64_t reports_at_probe_ = 0;
  std::uint64_t sent_at_probe_ = 0;
  std::uint64_t reports_at_answer_ = 0;
  bool answered_ = false;
  bool clean_ = false;
  bool probing_ = false;
  // Moves on a button hand-over or report; frame probes answered since, and the one out.
  std::uint64_t button_epoch_ = 0;
  std::uint64_t frames_answered_ = 0;
  std::uint64_t epoch_at_probe_ = 0;
  bool frames_probe_ = false;
  std::deque<Held> held_;
};

}  // namespace mivo::shell
