#pragma once
// Window mode: the screen state, a resizable window titled "AMBREVAST" (900 x 600
// times the desktop's scale), and its loop until the player closes it or a game
// starts.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "launcher/net/settings.h"

namespace launcher {

// Runs the window on the manifest at `url` until it ends normally (success) or
// the window or graphics layer fails (the error); its work goes as `settings`
// say, and games start through `waiter` (SessionOptions::waiter).
base::Status runWindow(const std::string& url, bool wantUpd, const Settings& settings,
                       const std::string& waiter);

}  // namespace launcher
