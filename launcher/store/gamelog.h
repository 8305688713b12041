#pragma once
// What a game wrote, as its waiting process keeps it in the version's folder:
// game.log, which at about 1 MiB becomes game.log.1 (replacing the one before)
// and starts afresh, so that a version's logs never take much more than 2 MiB
// however much its game writes. Only the player may read them.

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/store/paths.h"
#include "platform/file.h"

namespace launcher {

// The size game.log never passes.
inline constexpr int64_t kGameLogLimit = 1 << 20;
// How much of the game's last output a fresh game.log starts with, and what COPY
// LOG puts on the clipboard: a crash's last words are never split over two files.
inline constexpr int64_t kGameLogTail = 64 << 10;

class GameLog {
 public:
  // Appends to the game.log of the version at `p` (made when missing, never
  // through a link).
  explicit GameLog(const VersionPaths& p);

  // Appends `data` (at most kGameLogTail bytes). When game.log would pass
  // kGameLogLimit it becomes game.log.1 first, and the fresh game.log starts with
  // its last kGameLogTail bytes, so that game.log always ends with the game's
  // last output. Never fails visibly and never waits on anything but the disk:
  // what a full disk refuses is lost, and the next write tries again.
  void write(std::string_view data);

 private:
  bool open();
  void rotate();

  std::string path_, older_;
  platform::Fd fd_;
  int64_t size_ = 0;
};

// Returns the last `max` bytes of what the version at `p` wrote, across
// game.log.1 and game.log; "" when it has written nothing (or nothing can be
// read).
std::string gameLogTail(const VersionPaths& p, int64_t max);

}  // namespace launcher
