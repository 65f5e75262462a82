// Keeps the mouse behind the keys the page has not taken yet. WebKit hands key events to
// the page one at a time and mouse events through a queue of their own, so on a busy
// page a click could reach it before keys typed earlier (a run sent with half its prompt,
// a field focused while the previous one still had keys to come), and keys typed after a
// click could reach the field the click leaves. The host asks this record what to do with
// each event of the view; the page reports each key and button event it received.
//
// Nothing is let go on a timer. A report that never comes (a key into a frame of its own,
// a press on a scroll bar) is found out by probes: a script the page runs after every
// event handed over before it, since WebKit sends both through the one channel in order.
// A probe sent right after the answer of another, that comes back with no report of a
// queue, means the event WebKit had in flight in it was taken silently, so the oldest one
// counted in that queue is dropped; a missed report can delay the events behind it, never
// put them out of order.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace mivo::shell {

class InputOrder {
 public:
  // Key press and release (KeyUp: X11 names KeyRelease); button press and release; pointer
  // motion; anything else (scrolls).
  enum class Kind { Key, KeyUp, Press, Release, Motion, Other };

  // Whether an event goes to the view now; a held one comes back from a later call, in order.
  bool admit(Kind kind, std::uint64_t id);
  // The page received a key press, a key release, a button press or release: the held
  // events that may go now, oldest first.
  std::vector<std::uint64_t> key_seen();
  std::vector<std::uint64_t> key_up_seen();
  std::vector<std::uint64_t> button_seen();

  // Held input waits for a report: the host should probe the page.
  bool needs_probe() const;
  void probe_sent();
  // The probe came back: the held events that may go now.
  std::vector<std::uint64_t> probe_answered();

  // A new page (or none): every held event, oldest first; nothing is pending after.
  std::vector<std::uint64_t> release_all();

  bool holding() const { return !held_.empty(); }
  std::size_t pending_keys() const;
  std::size_t pending_buttons() const;

 private:
  struct Held {
    Kind kind;
    std::uint64_t id;
  };
  // Events handed to the view and not known to be taken by the page, per WebKit queue
  // (keys; buttons), oldest first.
  struct Queue {
    struct Event {
      Kind kind;
      std::uint64_t seq;
    };
    std::deque<Event> events;
    std::uint64_t handed = 0;
    std::uint64_t reports = 0;
    // At the probe: reports so far, and the first event handed after it (behind it in WebKit).
    std::uint64_t reports_at_probe = 0;
    std::uint64_t handed_at_probe = 0;
    // Reports at the last probe's answer; whether the probe out was sent with none since.
    std::uint64_t reports_at_answer = 0;
    bool answered = false;
    bool clean = false;
    bool has(Kind k) const;
    void push(Kind k) { events.push_back({k, handed++}); }
    void seen_through(Kind k);
  };
  bool may_go(Kind kind) const;
  void hand_over(Kind kind);
  std::vector<std::uint64_t> drain();

  Queue keys_;
  Queue mouse_;
  bool probing_ = false;
  std::deque<Held> held_;
};

}  // namespace mivo::shell
