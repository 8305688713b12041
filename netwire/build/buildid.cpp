#include "netwire/build/buildid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

#include "netwire/build/sha256.h"

namespace netwire {

Result<std::string> SHA256Of(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sysError("open", path, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr size_t kChunk = 1 << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  Sha256 h;
  while (true) {
    ssize_t n = ::read(fd, buf.get(), kChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(sysError("read", path, e));
    }
    if (n == 0) break;
    h.update(buf.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  return h.hex();
}

Result<std::string> BuildIDOf(const std::string& path) {
  auto sum = SHA256Of(path);
  if (!sum) return sum;
  return sum->substr(0, BuildIDLen);
}

Result<std::string> SelfExePath() {
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return std::unexpected(sysError("readlink", "/proc/self/exe", errno));
  buf.resize(static_cast<size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
  return buf;
}

std::string SelfBuildID() {
  static std::once_flag once;
  static std::string id;
  std::call_once(once, [] {
    if (auto exe = SelfExePath()) {
      if (auto got = BuildIDOf(*exe)) id = *got;
    }
  });
  return id;
}

}  // namespace netwire
