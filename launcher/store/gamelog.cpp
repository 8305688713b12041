#include "launcher/store/gamelog.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/file.h"

namespace launcher {

namespace {

// Read too: a full file's last words are read back when it is renamed.
constexpr int kLogFlags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW;

// The last `max` bytes of the open file `fd` of `size` bytes, named `path`; as
// many as could be read.
std::string lastBytes(const platform::Fd& fd, const std::string& path, int64_t size, int64_t max) {
  const int64_t n = std::min(size, max);
  std::string out(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
  size_t got = 0;
  while (got < out.size()) {
    auto r = platform::readAt(fd, out.data() + got, out.size() - got,
                              size - n + static_cast<int64_t>(got), path);
    if (!r || *r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

// The last `max` bytes of the file at `path`; "" when it cannot be read.
std::string lastBytes(const std::string& path, int64_t max) {
  auto fd = platform::openFile(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return "";
  auto size = platform::fileSize(*fd, path);
  if (!size) return "";
  return lastBytes(*fd, path, *size, max);
}

}  // namespace

GameLog::GameLog(const VersionPaths& p) : path_(p.gameLog), older_(p.gameLogOld) { open(); }

bool GameLog::open() {
  auto fd = platform::openFile(path_, kLogFlags, 0600);
  if (!fd) return false;
  auto size = platform::fileSize(*fd, path_);
  if (!size) return false;
  fd_ = std::move(*fd);
  size_ = *size;
  return true;
}

void GameLog::write(std::string_view data) {
  if (!fd_.valid() && !open()) return;
  if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > kGameLogLimit) rotate();
  if (!fd_.valid()) return;
  if (platform::writeAll(fd_, data, path_)) {
    size_ += static_cast<int64_t>(data.size());
  } else if (auto size = platform::fileSize(fd_, path_)) {
    size_ = *size;  // a full disk took part of it
  }
}

void GameLog::rotate() {
  // The last words go into the fresh file: read before the full one is renamed.
  std::string tail = lastBytes(fd_, path_, size_, kGameLogTail);
  fd_ = platform::Fd();
  // A log that cannot be renamed is not written to: it would grow past its limit.
  if (!platform::renameFile(path_, older_) || !open()) return;
  if (!tail.empty() && size_ == 0) write(tail);
}

std::string gameLogTail(const VersionPaths& p, int64_t max) {
  std::string newer = lastBytes(p.gameLog, max);
  if (static_cast<int64_t>(newer.size()) >= max) return newer;
  return lastBytes(p.gameLogOld, max - static_cast<int64_t>(newer.size())) + newer;
}

}  // namespace launcher
