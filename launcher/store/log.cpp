#include "launcher/store/log.h"

#include <fcntl.h>

#include <ctime>

#include "base/stamp.h"
#include "launcher/store/names.h"
#include "launcher/store/store.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/path.h"

namespace launcher {

std::string logPath() { return platform::joinPath({rootDir(), names::kLog}); }

void logLine(std::string_view text) {
  std::string line = base::Stamp{static_cast<int64_t>(std::time(nullptr))}.Text() + " ";
  for (char c : text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  line += '\n';
  // One writer at a time in this process; other launchers append whole lines too
  // (O_APPEND), and a rotation they race with loses at most a line.
  static platform::Mutex mu;
  platform::MutexLock lock(mu);
  const std::string path = logPath();
  if (!platform::mkdirAll(rootDir(), kPrivateDir)) return;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
  auto fd = platform::openFile(path, kFlags, 0600);
  if (!fd) return;
  if (auto size = platform::fileSize(*fd, path);
      size && *size + static_cast<int64_t>(line.size()) > kLogLimit) {
    if (!platform::renameFile(path, path + std::string(names::kOldSuffix))) return;
    fd = platform::openFile(path, kFlags | O_EXCL, 0600);
    if (!fd) return;
  }
  (void)platform::writeAll(*fd, line, path);
}

}  // namespace launcher
