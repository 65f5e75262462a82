#include "lib/shell/input_order.h"

namespace mivo::shell {

bool InputOrder::goes(Kind kind) const {
  if (kind == Kind::Press) return sent_ == seen_;
  if (kind == Kind::Key) return buttons_out_ == 0;
  return true;
}

// The count of buttons out changed: frame probes count afresh.
void InputOrder::buttons_changed() {
  ++button_epoch_;
  frames_answered_ = 0;
}

void InputOrder::hand_over(Kind kind) {
  if (kind == Kind::Key) ++sent_;
  if (kind == Kind::Press || kind == Kind::Release) {
    ++buttons_out_;
    buttons_changed();
  }
}

bool InputOrder::admit(Kind kind, std::uint64_t id) {
  // Once something waits, everything after it waits too: nothing overtakes.
  if (held_.empty() && goes(kind)) {
    hand_over(kind);
    return true;
  }
  held_.push_back({kind, id});
  return false;
}

std::vector<std::uint64_t> InputOrder::drain() {
  std::vector<std::uint64_t> out;
  while (!held_.empty() && goes(held_.front().kind)) {
    hand_over(held_.front().kind);
    out.push_back(held_.front().id);
    held_.pop_front();
  }
  return out;
}

std::vector<std::uint64_t> InputOrder::key_seen() {
  ++reports_;
  // Keys the host did not hand over (a driver's own events) are not counted against it.
  if (seen_ < sent_) ++seen_;
  return drain();
}

std::vector<std::uint64_t> InputOrder::button_seen() {
  if (buttons_out_ > 0) --buttons_out_;
  buttons_changed();
  return drain();
}

// Buttons the page never reported are probed for also while nothing waits on them, so a
// key typed later need not wait for those probes.
InputOrder::Probe InputOrder::needs_probe() const {
  if (!held_.empty() && held_.front().kind == Kind::Press && sent_ != seen_) return Probe::Keys;
  if (buttons_out_ > 0 && (held_.empty() || held_.front().kind == Kind::Key)) return Probe::Frames;
  return Probe::Nothing;
}

void InputOrder::probe_sent() {
  probing_ = true;
  frames_probe_ = needs_probe() == Probe::Frames;
  if (frames_probe_) {
    epoch_at_probe_ = button_epoch_;
    return;
  }
  clean_ = answered_ && reports_ == reports_at_answer_;
  reports_at_probe_ = reports_;
  sent_at_probe_ = sent_;
}

// The page reports a key as it starts on it, so a probe sent just after a report may stand
// behind that key alone while the next still waits in WebKit: only a probe sent with no
// report since the answer of the one before speaks for the oldest key counted, and only
// when that key was handed over before the probe.
//
// A frame probe stands for one mouse event: a move may stand before each button event
// counted, one more event may be in flight, and a button reported just before may be it.
std::vector<std::uint64_t> InputOrder::probe_answered(bool ok) {
  if (!probing_) return {};
  probing_ = false;
  if (frames_probe_) {
    if (ok && epoch_at_probe_ == button_epoch_ && buttons_out_ > 0 && ++frames_answered_ >= 2 * buttons_out_ + 3) {
      buttons_out_ = 0;
      buttons_changed();
    }
    return drain();
  }
  if (clean_ && reports_ == reports_at_probe_ && seen_ < sent_at_probe_) ++seen_;
  answered_ = true;
  reports_at_answer_ = reports_;
  return drain();
}

std::vector<std::uint64_t> InputOrder::release_all() {
  std::vector<std::uint64_t> out;
  for (const Held& h : held_) out.push_back(h.id);
  held_.clear();
  sent_ = seen_ = buttons_out_ = 0;
  reports_ = reports_at_probe_ = sent_at_probe_ = reports_at_answer_ = 0;
  answered_ = clean_ = probing_ = false;
  epoch_at_probe_ = 0;
  buttons_changed();
  frames_probe_ = false;
  return out;
}

}  // namespace mivo::shell
