#include "lib/shell/input_order.h"

namespace mivo::shell {

bool InputOrder::admit(Kind kind, std::uint64_t id) {
  // Once something waits, everything after it waits too: nothing overtakes.
  const bool free = kind == Kind::Press ? sent_ == seen_ : kind == Kind::Key ? buttons_out_ == 0 : true;
  if (held_.empty() && free) {
    if (kind == Kind::Key) ++sent_;
    return true;
  }
  held_.push_back({kind, id});
  return false;
}

std::vector<std::uint64_t> InputOrder::drain() {
  std::vector<std::uint64_t> out;
  while (!held_.empty()) {
    const Held& h = held_.front();
    if (h.kind == Kind::Press && sent_ != seen_) break;
    if (h.kind == Kind::Key && buttons_out_ > 0) break;
    if (h.kind == Kind::Key) ++sent_;
    if (h.kind == Kind::Press || h.kind == Kind::Release) ++buttons_out_;
    out.push_back(h.id);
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

void InputOrder::probe_sent() {
  probing_ = true;
  clean_ = answered_ && reports_ == reports_at_answer_;
  reports_at_probe_ = reports_;
  sent_at_probe_ = sent_;
}

// The page reports a key as it starts on it, so a probe sent just after a report may stand
// behind that key alone while the next still waits in WebKit: only a probe sent with no
// report since the answer of the one before speaks for the oldest key counted, and only
// when that key was handed over before the probe.
std::vector<std::uint64_t> InputOrder::probe_answered() {
  if (!probing_) return {};
  probing_ = false;
  if (clean_ && reports_ == reports_at_probe_ && seen_ < sent_at_probe_) ++seen_;
  answered_ = true;
  reports_at_answer_ = reports_;
  return drain();
}

std::vector<std::uint64_t> InputOrder::button_seen() {
  if (buttons_out_ > 0) --buttons_out_;
  return drain();
}

std::vector<std::uint64_t> InputOrder::stop_waiting_for_buttons() {
  buttons_out_ = 0;
  return drain();
}

std::vector<std::uint64_t> InputOrder::release_all() {
  std::vector<std::uint64_t> out;
  for (const Held& h : held_) out.push_back(h.id);
  held_.clear();
  sent_ = seen_ = buttons_out_ = 0;
  reports_ = reports_at_probe_ = sent_at_probe_ = reports_at_answer_ = 0;
  answered_ = clean_ = probing_ = false;
  return out;
}

void InputOrder::reset() { release_all(); }

}  // namespace mivo::shell
