#pragma once
// The screen on the desktop's accessibility bus. The bridge module (embedded in
// the program) is loaded only when the session's accessibility bus exists, at
// start or when it appears later (desktops start it when a screen reader asks
// for it); without it nothing of the bridge runs and nothing is loaded. With it,
// the screen's model is handed over only when it changed, and what a screen
// reader asks reaches the screen as input of the next tick, on the window thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "launcher/a11y/model.h"
#include "launcher/ui/ui.h"
#include "platform/library.h"
#include "platform/mutex.h"
#include "platform/wakeup.h"

namespace launcher {

// Returns true iff the session's accessibility bus exists: AT_SPI_BUS_ADDRESS
// names one, or the session bus has a running org.a11y.Bus. NO_AT_BRIDGE=1 says
// no whatever there is.
bool accessibilityBusExists();

// Waits, on a thread of its own, for the accessibility bus to appear on the
// session bus. The thread sleeps on the session bus's socket: nothing wakes it
// but a message about the accessibility bus's name, or stop().
class BusWatch {
 public:
  ~BusWatch() { stop(); }
  // Starts watching; does nothing when there is no session bus to watch.
  void start();
  // True once the accessibility bus has appeared.
  bool appeared() const { return appeared_.load(); }
  // Ends the watch and waits for its thread.
  void stop();

 private:
  void watch();
  std::optional<platform::Wakeup> wake_;
  std::atomic<bool> appeared_{false};
  std::thread thread_;
};

class Accessibility {
 public:
  ~Accessibility();
  // Joins the bus with the screen `u` when there is one; otherwise watches for
  // one to appear.
  void start(ui& u);
  // Once a tick, before Update: adds to `in` what the bus asked since the last
  // tick.
  void beforeUpdate(Input& in);
  // Once a tick, after Update: loads the bridge if the bus has just appeared, and
  // hands the model over when it changed.
  void afterUpdate(ui& u);
  // The window gained or lost the desktop's focus.
  void active(bool yes);
  // Calls `wake` (on the bridge's thread) whenever the bus asks for something, so
  // that a window asleep between its rare ticks (while it cannot be seen) takes
  // the request at once. Set before start().
  void wakeWith(std::function<void()> wake) { wake_ = std::move(wake); }

 private:
  // A request from the bus, queued until the window thread takes it.
  struct Asked {
    enum class Kind { select, focus, press } kind;  // in the order Update carries them out
    int64_t row = -1;
    a11y::Control control = a11y::Control::none;
  };
  void load(ui& u);
  void ask(Asked a);
  static void select(void* self, int64_t row);
  static void press(void* self, a11y::Control c);
  static void focus(void* self, a11y::Control c);

  BusWatch watch_;
  platform::Library module_;
  void* bridge_ = nullptr;
  a11y::UpdateFn update_ = nullptr;
  a11y::ActiveFn active_ = nullptr;
  a11y::CloseFn close_ = nullptr;
  a11y::Host host_;
  a11y::Model shown_;
  bool windowActive_ = false;
  std::function<void()> wake_;
  // What the bus asked, oldest first; the bridge's thread adds, the window
  // thread takes.
  platform::Mutex mu_;
  std::deque<Asked> asked_ GUARDED_BY(mu_);
};

}  // namespace launcher
