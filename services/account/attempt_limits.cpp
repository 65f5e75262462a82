/*
 * Decides from counters held in memory whether an attempt may go ahead, returning 0 or the
 * milliseconds to wait. Sign-ins go through one growing-delay rule, on a per-account counter or,
 * for unknown names, a slot in a fixed table; reset codes use a sliding window. Public calls take
 * the mutex, and references into the tables are used only while it is held.
 */
#include "attempt_limits.h"

#include <algorithm>
#include <functional>

#include "crypto.h"

namespace mivo::account {

int64_t takeDelayed(AttemptLimits::Delays& d, int64_t now) {
  // Forgotten after a quiet window once the last wait is over (a paced guesser is never quiet).
  if (std::max(d.last, d.until) <= now - kAttemptWindowMs) d = {};
  if (d.until > now) return d.until - now;
  d.attempts += 1;
  d.last = now;
  // The fifth attempt still passes but sets a 1 s wait, the sixth 2 s, the seventh 4 s; from the
  // fifteenth the 15-minute cap holds. Refused calls returned above, so they lengthen nothing.
  if (d.attempts >= kSignInFreeAttempts) {
    const int doublings = std::min(d.attempts - kSignInFreeAttempts, 20);
    d.until = now + std::min(kSignInMaxDelayMs, kSignInFirstDelayMs << doublings);
  }
  return 0;
}

AttemptLimits::AttemptLimits() : salt_(randomHex(16)) {}

AttemptLimits::Delays& AttemptLimits::unknownName(const std::string& name) {
  uint64_t tag = std::hash<std::string>{}(salt_ + name);
  // Tag 0 marks an empty slot, so no name may hash to it.
  if (tag == 0) tag = 1;
  Slot* set = &names_[(tag % kSets) * kWays];
  Slot* victim = set;
  for (size_t i = 0; i < kWays; ++i) {
    if (set[i].tag == tag) return set[i].delays;
    if (set[i].tag == 0 || (victim->tag != 0 && set[i].delays.last < victim->delays.last)) victim = &set[i];
  }
  *victim = Slot{tag, {}};
  return victim->delays;
}

int64_t AttemptLimits::takeSignIn(const std::string& accountId, const std::string& name, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  return takeDelayed(accountId.empty() ? unknownName(name) : accounts_[accountId].signIn, now);
}

int64_t AttemptLimits::takeResetCode(const std::string& accountId, int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& codes = accounts_[accountId].codes;
  while (!codes.empty() && codes.front() <= now - kAttemptWindowMs) codes.pop_front();
  // With five codes in the window, the sixth waits until the oldest is 15 minutes old.
  if (codes.size() >= kResetCodesPerAccount)
    return std::max<int64_t>(1, codes[codes.size() - kResetCodesPerAccount] + kAttemptWindowMs - now);
  codes.push_back(now);
  return 0;
}

void AttemptLimits::clearSignIn(const std::string& accountId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = accounts_.find(accountId);
  if (it == accounts_.end()) return;
  it->second.signIn = {};
  if (it->second.codes.empty()) accounts_.erase(it);
}

void AttemptLimits::clearAccount(const std::string& accountId) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_.erase(accountId);
}

}  // namespace mivo::account
