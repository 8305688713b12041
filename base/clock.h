#pragma once
// Time, behind one seam: the steady time that waits, stalls, retries and rates
// are measured in, and the wall clock that stamps, expiry and schedules are
// judged by. The product reads the system's; tests move a clock of their own
// instead of waiting.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace base {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;

  // The steady time now: it never goes back and ignores changes of the wall
  // clock.
  virtual TimePoint now() const = 0;

  // Seconds since 1970-01-01T00:00:00Z by the wall clock.
  virtual int64_t wallSeconds() const = 0;

  // Waits until `until`, or until `stop` (when given) is true, which it looks at
  // at least every 50 ms of the wait. Returns false when it was stopped.
  virtual bool waitUntil(TimePoint until, const std::atomic<bool>* stop) const = 0;
};

// The system's clocks. Made once and never destroyed: waits may still run while
// the process ends.
const Clock& SystemClock();

}  // namespace base
