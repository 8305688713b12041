#pragma once
// The window loop's policy, apart from the window: when the screen ticks (60
// times a second by the clock), how far it catches up after a stall, what a
// window nobody can see does instead, when a frame is painted and how long the
// loop sleeps. Pure: it reads only the times it is given.

#include <chrono>
#include <cstdint>

namespace launcher {

class Pace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kTick = std::chrono::nanoseconds(1'000'000'000 / 60);
  // After a stall (a dragged window, a suspended machine) the loop catches up by
  // at most this many ticks instead of replaying the whole gap.
  static constexpr int kMaxCatchUp = 8;
  // While the window cannot be seen the loop wakes this often (4 times a second)
  // to let the screen notice finished work; events and requests from the
  // accessibility bus wake it at once.
  static constexpr std::chrono::milliseconds kHiddenWake{250};

  // The first tick is due at `start`.
  explicit Pace(Clock::time_point start) : next_(start) {}

  // What one round of the loop does at `now`.
  struct Round {
    // Ticks the screen's count moves on without an Update, before the ticks.
    int64_t skipped = 0;
    // Updates to run now, one after another.
    int ticks = 0;
    // The window has just come into view: what the desktop shows of it is stale.
    bool backInView = false;
    // A frame is painted after the ticks.
    bool paint = false;
  };
  // Seen, the screen ticks once for every tick due, at most kMaxCatchUp of them
  // (the rest of a longer stall is dropped). Not seen, or just back in view, the
  // tick count jumps to where the clock says and one Update runs, so the star
  // field stands where it would had the window been seen all along, and that
  // Update sees the input, requests and finished work of the whole gap. A frame
  // is painted only when the screen ticked and is seen.
  Round round(Clock::time_point now, bool seen);

  // How the loop waits after a round.
  struct Sleep {
    std::chrono::milliseconds length{0};
    // An event ends the wait (else the loop sleeps through events).
    bool endsOnEvent = false;
  };
  // Seen, until the next tick, rounded up to whole milliseconds (rounding down
  // would wake a little early and spin through the rest of every tick); events
  // that come meanwhile wait for that tick, the first to take them anyway. Not
  // seen, until an event comes or kHiddenWake passes, or only until the next
  // tick when an event (`owed`) waits for one.
  Sleep sleep(Clock::time_point now, bool seen, bool owed) const;

 private:
  Clock::time_point next_;  // when the next tick is due
  bool wasSeen_ = false;
};

}  // namespace launcher
