#include "launcher/selfupdate/sweep.h"

#include <unistd.h>

#include "launcher/install/fs.h"

namespace launcher {

void sweepOldSelf() {
  auto exe = selfExePath();
  if (!exe) return;
  ::unlink((*exe + ".old").c_str());
  ::unlink((*exe + ".new").c_str());
}

}  // namespace launcher
