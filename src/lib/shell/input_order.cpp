#include "lib/shell/input_order.h"

#include <algorithm>

namespace mivo::shell {

// A click waits for the keys out, not for markers behind them.
bool InputOrder::goes(Kind kind) const {
  if (kind == Kind::Press) return !key_out();
  if (kind == Kind::Key) return buttons_out_ == 0;
  return true;
}

// The count of buttons out changed: frame probes count afresh.
void InputOrder::buttons_changed() {
  ++button_epoch_;
  frames_answered_ = 0;
}

void InputOrder::hand_over(Kind kind, std::uint64_t id) {
  if (kind == Kind::Key) keys_out_.push_back({id, -1});
  if (kind == Kind::Press || kind == Kind::Release) {
    ++buttons_out_;
    buttons_changed();
  }
}

bool InputOrder::admit(Kind kind, std::uint64_t id) {
  // Once something waits, everything after it waits too: nothing overtakes.
  if (held_.empty() && goes(kind)) {
    hand_over(kind, id);
    return true;
  }
  held_.push_back({kind, id});
  return false;
}

std::vector<std::uint64_t> InputOrder::drain() {
  std::vector<std::uint64_t> out;
  while (!held_.empty() && goes(held_.front().kind)) {
    hand_over(held_.front().kind, held_.front().id);
    out.push_back(held_.front().id);
    held_.pop_front();
  }
  return out;
}

template <class Pick>
std::vector<std::uint64_t> InputOrder::keys_taken_through(Pick last) {
  const auto it = std::find_if(keys_out_.begin(), keys_out_.end(), last);
  if (it != keys_out_.end()) keys_out_.erase(keys_out_.begin(), it + 1);
  return drain();
}

// The page gets keys in the order WebKit had them: a key it received stands behind every
// marker before it. A report with no key out (only markers) is of a key the host did not
// hand over (a driver's own events, an input method's) and takes none.
std::vector<std::uint64_t> InputOrder::key_seen() {
  return keys_taken_through([](const Out& o) { return o.marker < 0; });
}

std::vector<std::uint64_t> InputOrder::marker_seen(int kind) {
  return keys_taken_through([kind](const Out& o) { return o.marker == kind; });
}

std::vector<std::uint64_t> InputOrder::key_returned(std::uint64_t id) {
  return keys_taken_through([id](const Out& o) { return o.id == id; });
}

bool InputOrder::key_out() const {
  return std::any_of(keys_out_.begin(), keys_out_.end(), [](const Out& o) { return o.marker < 0; });
}

bool InputOrder::click_waits() const { return !held_.empty() && held_.front().kind == Kind::Press && key_out(); }

// A marker before the last key out speaks for none of the keys after it.
bool InputOrder::marker_behind_keys() const { return !keys_out_.empty() && keys_out_.back().marker >= 0; }

bool InputOrder::needs_marker() const { return click_waits() && !marker_behind_keys(); }

bool InputOrder::awaits_marker() const { return click_waits() && marker_behind_keys(); }

int InputOrder::marker_sent(std::uint64_t id) {
  const int kind = next_marker_;
  next_marker_ = (next_marker_ + 1) % kMarkerKinds;
  keys_out_.push_back({id, kind});
  return kind;
}

std::vector<std::uint64_t> InputOrder::button_seen() {
  if (buttons_out_ > 0) --buttons_out_;
  buttons_changed();
  return drain();
}

// Buttons the page never reported are probed for also while nothing waits on them, so a
// key typed later need not wait for those probes.
bool InputOrder::needs_probe() const {
  return buttons_out_ > 0 && (held_.empty() || held_.front().kind == Kind::Key);
}

void InputOrder::probe_sent() {
  probing_ = true;
  epoch_at_probe_ = button_epoch_;
}

// A frame probe stands for one mouse event: a move may stand before each button event
// counted, one more event may be in flight, and a button reported just before may be it.
std::vector<std::uint64_t> InputOrder::probe_answered(bool ok) {
  if (!probing_) return {};
  probing_ = false;
  if (ok && epoch_at_probe_ == button_epoch_ && buttons_out_ > 0 && ++frames_answered_ >= 2 * buttons_out_ + 3) {
    buttons_out_ = 0;
    buttons_changed();
  }
  return drain();
}

std::vector<std::uint64_t> InputOrder::release_all() {
  std::vector<std::uint64_t> out;
  for (const Held& h : held_) out.push_back(h.id);
  held_.clear();
  keys_out_.clear();
  buttons_out_ = 0;
  probing_ = false;
  epoch_at_probe_ = 0;
  buttons_changed();
  return out;
}

}  // namespace mivo::shell
