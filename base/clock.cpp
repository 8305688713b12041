/*
 * Reads the system's steady and wall clocks, and cuts long waits into short sleeps so that a stop
 * flag is noticed meanwhile.
 */
#include "base/clock.h"

#include <ctime>
#include <thread>

namespace base {

namespace {

class System final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  int64_t wallSeconds() const override { return static_cast<int64_t>(std::time(nullptr)); }

  bool waitUntil(TimePoint until, const std::atomic<bool>* stop) const override {
    for (auto at = now(); at < until; at = now()) {
      if (stop && stop->load()) return false;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(until - at, std::chrono::milliseconds(50)));
    }
    // A stop set during the last sleep still counts, even when `until` has passed.
    return !(stop && stop->load());
  }
};

}  // namespace

const Clock& SystemClock() {
  static const Clock& clock = *new System;
  return clock;
}

}  // namespace base
