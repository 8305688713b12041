#pragma once
// A clock that tests move instead of waiting. Its steady time and wall time move
// only when the test advances them, or, while it jumps, when something waits:
// the wait ends at once with its time passed. A held clock makes waits block
// until the test advances past them, so that a test can look at what a wait
// shows (a countdown on the bar) and then end it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "platform/mutex.h"

namespace testing_support {

class TestClock final : public base::Clock {
 public:
  // Wall time starts at `wallStart` (seconds since the epoch); by default where
  // the system's clock stands.
  explicit TestClock(int64_t wallStart = -1);

  TimePoint now() const override;
  int64_t wallSeconds() const override;
  bool waitUntil(TimePoint until, const std::atomic<bool>* stop) const override;

  // Moves both times forward by `d`, ending the waits it passes.
  void advance(std::chrono::nanoseconds d);
  // Sets the wall time, leaving the steady time where it is (a clock set by hand).
  void setWall(int64_t seconds);
  // With `held`, waits block until advance() passes them (or they are stopped);
  // without, they jump (the default).
  void hold(bool held);
  // The waits blocked now.
  int waiting() const { return waiting_.load(); }
  // How far waits have moved the clock by jumping.
  std::chrono::nanoseconds jumped() const { return std::chrono::nanoseconds(jumped_.load()); }
  // The lengths of the waits that jumped, in order.
  std::vector<std::chrono::nanoseconds> jumps() const;
  // Calls a copy of `f` with the length of each wait that jumps, before it
  // jumps (on the waiting thread): what a test does while the waiter waits.
  void onJump(std::function<void(std::chrono::nanoseconds)> f);

 private:
  const TimePoint start_;
  const int64_t wallStart_;
  mutable std::atomic<int64_t> offset_{0};  // nanoseconds since start_
  std::atomic<int64_t> wallOffset_{0};
  std::atomic<bool> held_{false};
  mutable std::atomic<int> waiting_{0};
  mutable std::atomic<int64_t> jumped_{0};
  mutable platform::Mutex mu_;
  mutable std::vector<std::chrono::nanoseconds> jumps_ GUARDED_BY(mu_);
  std::function<void(std::chrono::nanoseconds)> onJump_ GUARDED_BY(mu_);
};

}  // namespace testing_support
