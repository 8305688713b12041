#pragma once
// Window mode: the screen state, a resizable window titled "AMBREVAST" (900 x 600
// times the desktop's scale), and its loop until the player closes it or a game
// starts.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "netwire/update/trust.h"

namespace launcher {

// Runs the window until it ends normally (success) or the window or graphics layer
// fails (the error). Downloads take at most `maxRate` bytes a second (0: no cap);
// update lists are judged by `keys`.
base::Status runWindow(const std::string& url, bool wantUpd, int64_t maxRate,
                       const netwire::KeyList& keys);

}  // namespace launcher
