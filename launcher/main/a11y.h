#pragma once
// The screen on the desktop's accessibility bus. The bridge module (embedded in
// the program) is loaded only when the session's accessibility bus exists;
// without it nothing here runs and nothing is loaded. With it, the screen's model is handed over only when it
// changed, and what a screen reader asks reaches the screen as input of the
// next tick, on the window thread.

#include <memory>
#include <string>

#include "launcher/a11y/model.h"
#include "launcher/ui/ui.h"
#include "platform/library.h"

namespace launcher {

// Returns true iff the session's accessibility bus exists: AT_SPI_BUS_ADDRESS
// names one, or the session bus has a running org.a11y.Bus. NO_AT_BRIDGE=1 says
// no whatever there is.
bool accessibilityBusExists();

class Accessibility {
 public:
  // Joins the bus with the screen `u` when there is one. Does nothing otherwise.
  void start(ui& u);
  bool on() const { return bridge_ != nullptr; }
  // Once a tick, before Update: answers the bus, then adds to `in` what it asked.
  void beforeUpdate(Input& in);
  // Once a tick, after Update: hands the model over when it changed.
  void afterUpdate(ui& u);
  // The window gained or lost the desktop's focus.
  void active(bool yes);

 private:
  static void select(void* self, int64_t row);
  static void press(void* self, a11y::Control c);
  static void focus(void* self, a11y::Control c);

  platform::Library module_;
  void* bridge_ = nullptr;
  a11y::UpdateFn update_ = nullptr;
  a11y::PumpFn pump_ = nullptr;
  a11y::ActiveFn active_ = nullptr;
  a11y::Host host_;
  a11y::Model shown_;
  // What the bus asked since the last tick.
  int64_t select_ = -1;
  a11y::Control press_ = a11y::Control::none, focus_ = a11y::Control::none;
};

}  // namespace launcher
