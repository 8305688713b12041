// The window loop's policy on a clock the test moves: when the screen ticks,
// catches up, jumps, paints and sleeps.

#include "launcher/backend/pace.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using namespace std::chrono_literals;
// The steps are offsets from this fixed start, so the result never depends on the real clock.
const Pace::Clock::time_point t0{1h};
constexpr auto kTick = Pace::kTick;

// One call of round and its expected result, in the order skipped, ticks, backInView, paint.
struct Step {
  Pace::Clock::duration at;  // after t0
  bool seen;
  Pace::Round want;
};

TEST(Pace, TicksCatchesUpJumpsAndPaints) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A first seen round counts as coming back into view. Ticks dropped after a long stall aren't
  // reported as skipped, and the schedule keeps its phase: after the round at tick 100 the next is
  // due at 101, not a moment sooner. Out of view, skipped and ticks together cover the time
  // passed: 99 + 1 for 100 ticks.
  const std::vector<Case> cases = {
      {"seen: one tick and a frame when one is due, nothing before",
       {{0ns, true, {0, 1, true, true}},
        {kTick - 1ns, true, {0, 0, false, false}},
        {kTick, true, {0, 1, false, true}}}},
      {"seen after a short stall: every tick missed, one frame",
       {{0ns, true, {0, 1, true, true}}, {5 * kTick, true, {0, 5, false, true}}}},
      {"seen after a long stall: 8 ticks, the rest dropped",
       {{0ns, true, {0, 1, true, true}},
        {100 * kTick, true, {0, 8, false, true}},
        {100 * kTick + kTick - 1ns, true, {0, 0, false, false}},
        {101 * kTick, true, {0, 1, false, true}}}},
      {"unseen: the count jumps to the clock, one Update, no frame",
       {{0ns, false, {0, 1, false, false}},
        {100 * kTick, false, {99, 1, false, false}},
        {100 * kTick, false, {0, 0, false, false}}}},
      {"back in view: the jump, and the whole window repainted",
       {{0ns, false, {0, 1, false, false}},
        {30 * kTick, true, {29, 1, true, true}},
        {31 * kTick, true, {0, 1, false, true}}}},
  };
  for (const Case& c : cases) {
    // Each case starts with a fresh Pace, but its steps share it, since every result depends on
    // the rounds before.
    Pace pace(t0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const Pace::Round r = pace.round(t0 + s.at, s.seen);
      EXPECT_EQ(r.skipped, s.want.skipped) << c.name << ", step " << i;
      EXPECT_EQ(r.ticks, s.want.ticks) << c.name << ", step " << i;
      EXPECT_EQ(r.backInView, s.want.backInView) << c.name << ", step " << i;
      EXPECT_EQ(r.paint, s.want.paint) << c.name << ", step " << i;
    }
  }
}

TEST(Pace, SleepsUntilTheNextTickOrTheHiddenWake) {
  Pace pace(t0);
  // This round sets the due time that the sleeps below are measured from.
  pace.round(t0, true);  // the next tick is due at t0 + 16.67 ms
  struct Case {
    const char* name;
    bool seen, owed;
    Pace::Sleep want;
  };
  // 16.67 ms becomes 17, because waking at 16 would find no tick due. All cases share one Pace, so
  // sleep must leave the due time alone.
  for (const Case& c : std::vector<Case>{
           {"seen: to the next tick, rounded up, through events", true, false, {17ms, false}},
           {"seen with an event waiting: the same", true, true, {17ms, false}},
           {"unseen: a quarter second or an event", false, false, {250ms, true}},
           {"unseen with an event waiting: to the next tick", false, true, {17ms, true}},
       }) {
    const Pace::Sleep s = pace.sleep(t0, c.seen, c.owed);
    EXPECT_EQ(s.length, c.want.length) << c.name;
    EXPECT_EQ(s.endsOnEvent, c.want.endsOnEvent) << c.name;
  }
  // Late for the next tick: no sleep at all.
  EXPECT_LE(pace.sleep(t0 + 20ms, true, false).length.count(), 0);
}

}  // namespace
}  // namespace launcher
