/*
 * Keeps one process-wide fault plan in atomics and counts matching calls against it. arm stores
 * the plan and resets the count; check then lets a call through, returns the planned errno or ends
 * the process.
 */
#include "platform/fault.h"

#include <unistd.h>

#include <atomic>

namespace platform::fault {

namespace {

std::atomic<bool> armed{false};
std::atomic<int> planOp{static_cast<int>(Op::any)};
std::atomic<int64_t> planNth{0}, counted{0};
std::atomic<int> planErr{0};
std::atomic<bool> planPersist{false}, planCrash{false}, hasFired{false};

}  // namespace

void arm(const Plan& plan) {
  armed.store(false);
  planOp.store(static_cast<int>(plan.op));
  planNth.store(plan.nth);
  planErr.store(plan.err);
  planPersist.store(plan.persist);
  planCrash.store(plan.crash);
  counted.store(0);
  hasFired.store(false);
  armed.store(true);
}

void disarm() { armed.store(false); }

int64_t count() { return counted.load(); }

bool fired() { return hasFired.load(); }

int check(Op op) {
  if (!armed.load(std::memory_order_relaxed)) return 0;
  const auto want = static_cast<Op>(planOp.load());
  if (want != Op::any && want != op && !(want == Op::changes && op != Op::read)) return 0;
  const int64_t n = counted.fetch_add(1) + 1;
  const int64_t nth = planNth.load();
  // With nth 3, calls 1 and 2 pass and call 3 fails; call 4 fails only with persist.
  if (n < nth || (n > nth && !planPersist.load())) return 0;
  hasFired.store(true);
  // _exit runs no exit handlers and flushes no stdio buffers, much like a kill.
  if (planCrash.load()) ::_exit(kCrashStatus);
  return planErr.load();
}

}  // namespace platform::fault
