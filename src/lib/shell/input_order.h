// Keeps the mouse and the keys in the order they came. WebKit hands key events to the
// page one at a time and mouse events through a queue of their own, so on a busy page a
// click could reach it before keys typed earlier (a run sent with half its prompt, a field
// focused while the previous one still had keys to come), and keys typed after a click
// before the click (keys into the field before, or lost: WebKit resets its input method on
// a press it takes late). The window's input gate (lib/shell/gtk/input_gate_gtk.h) asks this
// record what to do with each event of the view; the page reports each key and button it
// received, in every frame.
//
// A click waits for the keys before it, and a key for the presses and releases before it,
// however long they take. Only what comes through WebKit's own queues speaks for a key:
// - a key report of the page: the oldest key out is taken (the page gets keys in order);
// - a key WebKit hands back to the window unused (no page took it): that key and every
//   key before it are taken;
// - a marker: when a held click has waited a while with no word of its keys, the gate
//   sends a key no keyboard makes behind them. It passes through WebKit's key queue like
//   any key, so its report or its return says every key before it was taken, also keys
//   that will never be reported (an input method kept them). A marker that brings no word
//   either (WebKit passed it to the window) is followed by another of another kind: the
//   page names the kind it saw, so a report is never taken for an older marker's.
// A script the host runs in the page is never ordered behind a key WebKit still holds (a
// key waits there behind the release before it), so it speaks for no key.
//
// A button the page never reports (a press on a scroll bar) is found out by frame
// probes, scripts that also wait for two frames of the page: WebKit answers a pointer move
// only at the frame after it and sends the next mouse event on that answer, so each such
// probe answered moves its mouse queue on by one event at least. Enough of them with no
// button report between (a move can stand before each button event, and one event is in
// flight) mean the page took the buttons counted silently.
// A missed report so delays the input after it, never lets it pass, and never holds it for good.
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
  // The page received one key, not a marker: the oldest key out and the markers before it
  // are taken. The held events that may go now, oldest first.
  std::vector<std::uint64_t> key_seen();
  // Kinds of marker the gate sends in turn.
  static constexpr int kMarkerKinds = 4;
  // The page received a marker of `kind`: every key out up to the oldest such marker is taken.
  std::vector<std::uint64_t> marker_seen(int kind);
  // WebKit handed the key `id` back to the window, taken by no page: it and the keys before
  // it are done. A key not out (already reported, or never counted) changes nothing.
  std::vector<std::uint64_t> key_returned(std::uint64_t id);
  // A held click waits on keys and no marker is out behind them: the gate may send one.
  bool needs_marker() const;
  // A held click waits on a marker out behind its keys: after long enough without word of
  // it, the gate sends another.
  bool awaits_marker() const;
  // The gate hands the marker key `id` to the view, behind every key out: the kind it is to send.
  int marker_sent(std::uint64_t id);
  // The page received a button press or release.
  std::vector<std::uint64_t> button_seen();
  // Buttons the page has not reported, and nothing waits on keys before them: a frame probe may go.
  bool needs_probe() const;
  // The gate sends the frame probe needs_probe() asked for.
  void probe_sent();
  // The probe came back (one that failed counts for no frames): the held events that may go now.
  std::vector<std::uint64_t> probe_answered(bool ok = true);
  // A new page (or none): every held event, oldest first; nothing is pending after.
  std::vector<std::uint64_t> release_all();

  bool holding() const { return !held_.empty(); }
  std::uint64_t pending_keys() const { return keys_out_.size(); }  // markers too
  std::uint64_t pending_buttons() const { return buttons_out_; }

 private:
  struct Held {
    Kind kind;
    std::uint64_t id;
  };
  struct Out {
    std::uint64_t id;
    int marker;  // its kind; -1: a key
  };
  std::vector<std::uint64_t> drain();
  bool goes(Kind kind) const;
  bool key_out() const;
  bool click_waits() const;
  bool marker_behind_keys() const;
  void hand_over(Kind kind, std::uint64_t id);
  // Takes the keys out up to the first that `last` picks, that one too; none when none does.
  template <class Pick>
  std::vector<std::uint64_t> keys_taken_through(Pick last);
  void buttons_changed();

  // Keys (and markers) handed to the view that no page has taken yet, oldest first.
  std::deque<Out> keys_out_;
  int next_marker_ = 0;
  std::uint64_t buttons_out_ = 0;  // presses and releases handed over, not yet reported
  // Moves on a button hand-over or report; frame probes answered since, and the one out.
  std::uint64_t button_epoch_ = 0;
  std::uint64_t frames_answered_ = 0;
  std::uint64_t epoch_at_probe_ = 0;
  bool probing_ = false;
  std::deque<Held> held_;
};

}  // namespace mivo::shell
