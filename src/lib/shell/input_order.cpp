#include "lib/shell/input_order.h"

#include <algorithm>

namespace mivo::shell {

bool InputOrder::goes(Kind kind) const {
  if (kind == Kind::Press) return keys_out_.empty();
  if (kind == Kind::Key) return buttons_out_ == 0;
  return true;
}

// The count of buttons out changed: frame probes count afresh.
void InputOrder::buttons_changed() {
  ++button_epoch_;
  frames_answered_ = 0;
}

void InputOrder::hand_over(Kind kind, std::uint64_t id) {
  if (kind == Kind::Key) keys_out_.push_back(id);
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

void InputOrder::keys_taken(std::size_t count) {
  for (std::size_t i = 0; i < count && !keys_out_.empty(); ++i) {
    if (marker_ == keys_out_.front()) marker_.reset();
    keys_out_.pop_front();
  }
}

// A report with no key out is of a key the host did not hand over (a driver's own events).
std::vector<std::uint64_t> InputOrder::key_seen() {
  keys_taken(1);
  return drain();
}

std::vector<std::uint64_t> InputOrder::key_returned(std::uint64_t id) {
  const auto it = std::find(keys_out_.begin(), keys_out_.end(), id);
  if (it != keys_out_.end()) keys_taken(static_cast<std::size_t>(it - keys_out_.begin()) + 1);
  return drain();
}

bool InputOrder::needs_marker() const {
  return !held_.empty() && held_.front().kind == Kind::Press && !keys_out_.empty() && !marker_;
}

void InputOrder::marker_sent(std::uint64_t id) {
  keys_out_.push_back(id);
  marker_ = id;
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
  marker_.reset();
  buttons_out_ = 0;
  probing_ = false;
  epoch_at_probe_ = 0;
  buttons_changed();
  return out;
}

}  // namespace mivo::shell
