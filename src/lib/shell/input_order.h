// Keeps the mouse behind the keys the page has not taken yet. WebKit hands key events to
// the page one at a time and mouse events through a queue of their own, so on a busy
// page a click could reach it before keys typed earlier (a run sent with half its prompt,
// a field focused while the previous one still had keys to come). The host asks this
// record what to do with each event of the view; the page reports each key it received.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace mivo::shell {

class InputOrder {
 public:
  enum class Kind { Key, Press, Other };  // a key press; a button press; any other input event

  // Whether an event goes to the view now; a held one comes back from a later call, in order.
  bool admit(Kind kind, std::uint64_t id);
  // The page received one key: the held events that may go now, oldest first.
  std::vector<std::uint64_t> key_seen();
  // Waited long enough (or a new page): every held event, oldest first; nothing is pending after.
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
  std::deque<Held> held_;
};

}  // namespace mivo::shell
