#pragma once
// Window mode: the screen state, a 900 x 600 resizable window titled "AMBREVAST",
// and its loop until the player closes it or a game starts.

#include <string>

#include "netwire/error.h"

namespace launcher {

// Runs the window until it ends normally (success) or the window or graphics layer
// fails (the error).
netwire::Status runWindow(const std::string& url, bool wantUpd);

}  // namespace launcher
