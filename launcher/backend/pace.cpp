/*
 * Round() moves the deadline next_ past `now`, and sleep() measures the wait from it, so round()
 * goes first.
 */
#include "launcher/backend/pace.h"

namespace launcher {

Pace::Round Pace::round(Clock::time_point now, bool seen) {
  Round r;
  if (!seen || !wasSeen_) {
    if (next_ <= now) {
      // Two and a half ticks late gives due 3: two skipped, one run, next_ half a tick ahead.
      const int64_t due = 1 + (now - next_) / kTick;
      r.skipped = due - 1;
      r.ticks = 1;
      next_ += due * kTick;
    }
    r.backInView = seen;
  } else {
    while (next_ <= now && r.ticks < kMaxCatchUp) {
      next_ += kTick;
      ++r.ticks;
    }
    if (next_ <= now) next_ = now + kTick;  // dropped the rest of a long stall
  }
  wasSeen_ = seen;
  r.paint = r.ticks > 0 && seen;
  return r;
}

Pace::Sleep Pace::sleep(Clock::time_point now, bool seen, bool owed) const {
  // Zero or negative once `now` has reached next_.
  const auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(next_ - now);
  if (seen) return Sleep{untilNext, false};
  return Sleep{owed ? untilNext : kHiddenWake, true};
}

}  // namespace launcher
