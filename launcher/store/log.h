#pragma once
// The launcher's log, launcher.log in the data folder: one line per check,
// install, removal, self-update, retry and failure, with the UTC time and the
// whole text that the screen may have had to cut. Only the player may read it,
// and it never holds a password or a signature (addresses are written without
// their user name and password). It keeps at most about 1 MiB: a full file
// becomes launcher.log.old, replacing the one before.

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher {

// Returns rootDir()/launcher.log.
std::string logPath();

// The size past which the log starts afresh (the full one kept as ".old").
inline constexpr int64_t kLogLimit = 1 << 20;

// Appends one line: the time, a blank and `text` with line breaks and other
// control characters turned into blanks. Never fails visibly: a log that cannot
// be written costs nothing else.
void logLine(std::string_view text);

}  // namespace launcher
