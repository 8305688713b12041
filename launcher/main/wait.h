#pragma once
// The game's waiting process: the launcher's own executable started as
//   ambrevast-launcher --ambrevast-wait-for-game-1 VERSION
// by PLAY and -play (launch in launcher/store/store.h), before anything of a
// window, the network or the screen is set up. It starts the version's game
// exactly as PLAY always has (in its folder, with no arguments, the launcher's
// environment, standard input on /dev/null) and stays beside it at no cost:
// blocked in read on the one pipe that carries the game's standard output and
// error into game.log, and in waitpid, with no timer. When the game ends it
// writes how (game.run.json), names a failure in launcher.log, and exits. It
// never runs anything but an installed version's game in the data folder, and
// sends nothing anywhere.

#include <string_view>

namespace launcher {

// Runs the waiting process for `version` (as the launcher was asked to play it)
// and returns its exit status: 0 once the game has ended, 1 when it could not be
// started (the launcher that started this process has been told why on
// platform::kPassedFd, as it is told when the game starts).
int waitForGame(std::string_view version);

}  // namespace launcher
