/*
 * Keeps steady time as a fixed start plus an atomic nanosecond offset, and derives wall time from
 * the same offset plus a separate correction. A wait either pushes the offset up to its deadline
 * or, on a held clock, polls until another thread moves it. The mutex covers just the jump log and
 * the hook.
 */
#include "tests/support/clock.h"

#include <thread>

namespace testing_support {

using namespace std::chrono;

TestClock::TestClock(int64_t wallStart)
    : start_(steady_clock::now()),
      wallStart_(wallStart >= 0 ? wallStart : base::SystemClock().wallSeconds()) {}

base::Clock::TimePoint TestClock::now() const { return start_ + nanoseconds(offset_.load()); }

int64_t TestClock::wallSeconds() const {
  return wallStart_ + wallOffset_.load() + offset_.load() / 1'000'000'000;
}

bool TestClock::waitUntil(TimePoint until, const std::atomic<bool>* stop) const {
  const int64_t target = duration_cast<nanoseconds>(until - start_).count();
  if (!held_.load()) {
    if (stop && stop->load()) return false;
    if (const int64_t ahead = target - offset_.load(); ahead > 0) {
      std::function<void(nanoseconds)> hook;
      {
        // The hook is copied here and run after the lock is released, so it can call jumps() or
        // onJump() itself.
        platform::MutexLock lock(mu_);
        jumps_.push_back(nanoseconds(ahead));
        hook = onJump_;
      }
      if (hook) hook(nanoseconds(ahead));
    }
    // Several waits may jump at once. With the offset at 4 and a target of 10, the winner adds 6
    // to jumped_; one that finds 12 changes nothing, so time never runs back.
    int64_t at = offset_.load();
    while (at < target && !offset_.compare_exchange_weak(at, target)) {
    }
    if (at < target) jumped_.fetch_add(target - at);
    // Let the threads that wait on this time see it pass.
    std::this_thread::yield();
    return !(stop && stop->load());
  }
  waiting_.fetch_add(1);
  while (offset_.load() < target && !(stop && stop->load())) {
    // A stop flag is only looked at, never signalled: look again soon.
    std::this_thread::sleep_for(milliseconds(2));
  }
  waiting_.fetch_sub(1);
  return !(stop && stop->load());
}

void TestClock::advance(nanoseconds d) { offset_.fetch_add(d.count()); }

void TestClock::setWall(int64_t seconds) {
  // With a start of 1000 and 5 s passed, setWall(2000) stores 995, and wallSeconds() gives 1000 +
  // 995 + 5.
  wallOffset_.store(seconds - wallStart_ - offset_.load() / 1'000'000'000);
}

void TestClock::hold(bool held) { held_.store(held); }

std::vector<nanoseconds> TestClock::jumps() const {
  platform::MutexLock lock(mu_);
  return jumps_;
}

void TestClock::onJump(std::function<void(nanoseconds)> f) {
  platform::MutexLock lock(mu_);
  onJump_ = std::move(f);
}

}  // namespace testing_support
