/*
 * Handles paths as text and does the file work on POSIX calls. joinPath and dirName hand their
 * results to cleanPath, and mkdirAll climbs with dirName until it meets a directory that exists.
 * removeAll walks a tree through open directory descriptors and reports the first failure. Errors
 * carry the failed operation, the path and the errno, except in writeAll, which returns the bare
 * errno.
 */
#include "launcher/install/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

namespace launcher {

using netwire::Error;
using netwire::sysError;

// Works on the text alone, so a ".." after a symbolic link drops the link's name. "a/../../b"
// gives "../b": the first ".." pops "a", the second has nothing to pop and is kept. In
// "/a/../../b" the second is dropped, as nothing lies above the root, giving "/b".
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(e);
      }
      continue;
    }
    out.push_back(e);
  }
  std::string r = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) r += '/';
    r += out[k];
  }
  return r.empty() ? "." : r;
}

// A later element with a leading slash does not start over: "a" and "/b" give "a/b". With no
// non-empty element the result is "", not ".".
std::string joinPath(std::initializer_list<std::string_view> elems) {
  std::string all;
  for (auto e : elems) {
    if (e.empty()) continue;
    if (!all.empty()) all += '/';
    all += e;
  }
  if (all.empty()) return "";
  return cleanPath(all);
}

std::string dirName(std::string_view p) {
  auto at = p.rfind('/');
  if (at == std::string_view::npos) return ".";
  if (at == 0) return "/";
  return cleanPath(p.substr(0, at));
}

bool pathExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

netwire::Status mkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirName(dir);
  // These three cases end the recursion.
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = mkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Saved before lstat can overwrite it.
    int e = errno;
    // Someone else may have made it meanwhile; only a directory will do.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(sysError("mkdir", dir, e));
  }
  return {};
}

namespace {

// Removes the entry `name` inside the open directory `dirfd`; records the first
// failure in `first`.
void removeAt(int dirfd, const char* name, const std::string& shown,
              std::optional<Error>& first) {
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return;
  if (errno != EISDIR && errno != EPERM) {
    if (!first) first = sysError("unlinkat", shown, errno);
    return;
  }
  // O_NOFOLLOW keeps a link put here since the unlink attempt from leading the removal into
  // another tree.
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT && !first) first = sysError("openat", shown, errno);
    return;
  }
  // On success `d` owns `fd`, and closedir closes both.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    if (!first) first = sysError("fdopendir", shown, errno);
    ::close(fd);
    return;
  }
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) {
      if (errno != 0 && !first) first = sysError("readdirent", shown, errno);
      break;
    }
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    removeAt(::dirfd(d), ent->d_name, shown + "/" + std::string(n), first);
  }
  ::closedir(d);
  // Fails if an entry stayed behind, but `first` then already holds that entry's error.
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && !first) {
    first = sysError("unlinkat", shown, errno);
  }
}

}  // namespace

netwire::Status removeAll(const std::string& p) {
  std::optional<Error> first;
  removeAt(AT_FDCWD, p.c_str(), p, first);
  if (first) return std::unexpected(*first);
  return {};
}

// A longer file is cut at `limit` without an error.
netwire::Result<std::string> readFile(const std::string& p, size_t limit) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(sysError("open", p, errno));
  std::string out;
  char buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(sysError("read", p, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Returns 0 or the errno; a short write goes on from where it stopped.
int writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

}  // namespace launcher
