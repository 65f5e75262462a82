#include "lib/shell/input_order.h"

#include <algorithm>

namespace mivo::shell {

bool InputOrder::Queue::has(Kind k) const {
  return std::any_of(events.begin(), events.end(), [k](const Event& e) { return e.kind == k; });
}

// Events are taken in order: a report of one means every event before it was taken too.
// A report with no such event counted is of input the host did not hand over (a driver's
// own). A key release passes no key press: a release the page reports while a press is
// still counted before it may be one the host never handed over.
void InputOrder::Queue::seen_through(Kind k) {
  ++reports;
  auto it = std::find_if(events.begin(), events.end(), [k](const Event& e) { return e.kind == k; });
  if (it == events.end()) return;
  if (k == Kind::KeyUp && std::any_of(events.begin(), it, [](const Event& e) { return e.kind == Kind::Key; })) return;
  events.erase(events.begin(), it + 1);
}

// A click waits for the key presses before it; a key for the clicks before it.
bool InputOrder::may_go(Kind kind) const {
  if (kind == Kind::Press) return !keys_.has(Kind::Key);
  if (kind == Kind::Key) return !mouse_.has(Kind::Press) && !mouse_.has(Kind::Release);
  return true;
}

// Only what the page reports is counted: a move has no report, so it waits for nothing
// and is held only behind something held before it.
void InputOrder::hand_over(Kind kind) {
  if (kind == Kind::Key || kind == Kind::KeyUp) keys_.push(kind);
  if (kind == Kind::Press || kind == Kind::Release) mouse_.push(kind);
}

bool InputOrder::admit(Kind kind, std::uint64_t id) {
  // Once something waits, everything after it waits too: nothing overtakes.
  if (held_.empty() && may_go(kind)) {
    hand_over(kind);
    return true;
  }
  held_.push_back({kind, id});
  return false;
}

std::vector<std::uint64_t> InputOrder::drain() {
  std::vector<std::uint64_t> out;
  while (!held_.empty() && may_go(held_.front().kind)) {
    hand_over(held_.front().kind);
    out.push_back(held_.front().id);
    held_.pop_front();
  }
  return out;
}

std::vector<std::uint64_t> InputOrder::key_seen() {
  keys_.seen_through(Kind::Key);
  return drain();
}

std::vector<std::uint64_t> InputOrder::key_up_seen() {
  keys_.seen_through(Kind::KeyUp);
  return drain();
}

std::vector<std::uint64_t> InputOrder::button_seen() {
  // A press and its release are both reported; either stands for the oldest button event.
  ++mouse_.reports;
  if (!mouse_.events.empty()) mouse_.events.pop_front();
  return drain();
}

bool InputOrder::needs_probe() const { return !held_.empty() && !may_go(held_.front().kind); }

void InputOrder::probe_sent() {
  probing_ = true;
  for (Queue* q : {&keys_, &mouse_}) {
    q->clean = q->answered && q->reports == q->reports_at_answer;
    q->reports_at_probe = q->reports;
    q->handed_at_probe = q->handed;
  }
}

std::vector<std::uint64_t> InputOrder::probe_answered() {
  if (!probing_) return {};
  probing_ = false;
  // The page took the event WebKit had in flight in each queue before running the probe; a
  // queue that reported nothing meanwhile had none in flight or took it silently. Events
  // handed over after the probe come after it. A page reports an event as it starts on it,
  // so the one in flight may be one reported just before the probe, with the next still
  // waiting in WebKit: only a probe sent with no report since the answer of the one before
  // (when WebKit had sent on whatever it had) speaks for the oldest event counted.
  for (Queue* q : {&keys_, &mouse_}) {
    if (q->clean && q->reports == q->reports_at_probe && !q->events.empty() && q->events.front().seq < q->handed_at_probe)
      q->events.pop_front();
    q->answered = true;
    q->reports_at_answer = q->reports;
  }
  return drain();
}

std::vector<std::uint64_t> InputOrder::release_all() {
  std::vector<std::uint64_t> out;
  for (const Held& h : held_) out.push_back(h.id);
  held_.clear();
  keys_ = {};
  mouse_ = {};
  probing_ = false;
  return out;
}

std::size_t InputOrder::pending_keys() const {
  return std::count_if(keys_.events.begin(), keys_.events.end(), [](const Queue::Event& e) { return e.kind == Kind::Key; });
}

std::size_t InputOrder::pending_buttons() const { return mouse_.events.size(); }

}  // namespace mivo::shell
