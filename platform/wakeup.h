#pragma once
// Waiting on a descriptor that another thread can cut short: a thread that
// sleeps until data arrives (costing nothing meanwhile) can still be told to end.

#include "base/error.h"
#include "platform/file.h"

namespace platform {

// A flag that one thread raises to wake another out of waitReadable. Once
// raised it stays raised.
class Wakeup {
 public:
  // Returns a flag not yet raised, or why the system gave none.
  static base::Result<Wakeup> make();
  // Raises the flag: every wait on it returns, now and from now on.
  void raise() const;
  const Fd& fd() const { return fd_; }

 private:
  Fd fd_;
};

// Sleeps until `fd` can be read (or has hung up) or `wake` is raised. Returns
// true iff `wake` is raised.
bool waitReadable(int fd, const Wakeup& wake);

}  // namespace platform
