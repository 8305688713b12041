#include "launcher/selfupdate/sweep.h"

#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

void sweepOldSelf() {
  auto exe = platform::selfExePath();
  if (!exe) return;
  (void)platform::removeFile(*exe + ".old");
  (void)platform::removeFile(*exe + ".new");
}

}  // namespace launcher
