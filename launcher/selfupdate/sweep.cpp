#include "launcher/selfupdate/sweep.h"

#include <unistd.h>

#include "netwire/build/buildid.h"

namespace launcher {

void sweepOldSelf() {
  auto exe = netwire::SelfExePath();
  if (!exe) return;
  ::unlink((*exe + ".old").c_str());
  ::unlink((*exe + ".new").c_str());
}

}  // namespace launcher
