#include "launcher/selfupdate/sweep.h"

#include "launcher/store/names.h"
#include "platform/file.h"
#include "platform/path.h"

namespace launcher {

void sweepOldSelf() {
  auto exe = platform::selfExePath();
  if (!exe) return;
  const std::string old = *exe + std::string(names::kOldSuffix),
                    tmp = *exe + std::string(names::kNewSuffix);
  if (!platform::pathExists(old) && !platform::pathExists(tmp)) return;
  // A ".new" may be the download of another launcher that is updating this one
  // right now: it holds the lock, and the sweep waits for the next start.
  auto lock = platform::lockFile(*exe + std::string(names::kLockSuffix), false);
  if (!lock || !*lock) return;
  (void)platform::removeFile(old);
  (void)platform::removeFile(tmp);
}

}  // namespace launcher
