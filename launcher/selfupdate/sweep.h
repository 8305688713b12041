#pragma once

namespace launcher {

// Removes what an earlier self-update left beside the running executable: the
// files named like it with ".old" and ".new" appended, unless another launcher
// holds the lock beside it (".lock") while updating it. Never fails visibly.
void sweepOldSelf();

}  // namespace launcher
