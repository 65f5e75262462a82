// Attempt limits of sign-ins and reset codes, per account: every caller is 127.0.0.1,
// so a limit per client address would let one program lock out everyone.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mivo::account {

// Sign-in: a few free attempts, then a wait that doubles with every further one.
// Attempts are forgotten after a quiet window, on a right password and on a completed reset.
constexpr int kSignInFreeAttempts = 5;
constexpr int64_t kSignInFirstDelayMs = 1000;
constexpr int64_t kSignInMaxDelayMs = 15LL * 60 * 1000;
constexpr int64_t kAttemptWindowMs = 15LL * 60 * 1000;
// Reset codes made for one account (a code is only made when none is waiting).
constexpr size_t kResetCodesPerAccount = 5;

class AttemptLimits {
 public:
  AttemptLimits();
  // Each answers the milliseconds until the caller may try again (0: let through and
  // counted). An attempt counts before its check runs, so attempts sent at once cannot all pass.
  // `accountId` empty: a name without an account, counted in a fixed table by `name`.
  int64_t takeSignIn(const std::string& accountId, const std::string& name, int64_t now);
  int64_t takeResetCode(const std::string& accountId, int64_t now);
  void clearSignIn(const std::string& accountId);
  void clearAccount(const std::string& accountId);

  struct Delays {
    int attempts = 0;
    int64_t last = 0, until = 0;
  };

 private:
  // Names without an account: a set found by a keyed hash, searched in kWays steps; a new
  // name takes the place of its set's least recently tried one, so the table never grows.
  static constexpr size_t kSets = 4096, kWays = 8;
  struct Slot {
    uint64_t tag = 0;
    Delays delays;
  };
  struct Counted {
    Delays signIn;
    std::deque<int64_t> codes;
  };
  Delays& unknownName(const std::string& name);

  std::mutex mutex_;
  std::unordered_map<std::string, Counted> accounts_;
  std::array<Slot, kSets * kWays> names_{};
  std::string salt_;
};

// The growing-delay rule on one counter.
int64_t takeDelayed(AttemptLimits::Delays& d, int64_t now);

}  // namespace mivo::account
