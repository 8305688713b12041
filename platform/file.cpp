/*
 * Wraps Linux file calls so that a failure carries the operation, the path and the errno.
 * Descriptors travel as Fd values, which close themselves on every early return. Many wrappers ask
 * fault::check before the real call, so a planned failure takes the same error path as a real one.
 * The durable operations at the end of a write are built from the small ones: flush the file,
 * rename it, then flush its directory, in that order.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/scope.h"
#include "platform/fault.h"
#include "platform/memfile.h"
#include "platform/path.h"

namespace platform {

using base::SysError;

// A close error is lost here; code that needs to know about it calls close(path) first.
Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

base::Status Fd::close(std::string_view path) {
  // The number is forgotten before the close, so the destructor cannot close it a second time,
  // when the system may already have given it to another file.
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
    return std::unexpected(SysError("close", path, errno));
  return {};
}

// The name serves only as a label for the memory file and in errors. The descriptor comes back
// with its offset at the end of the data, so reading from the start takes readAt or a fresh open
// through fdPath.
base::Result<Fd> memoryFile(std::string_view data, const std::string& name) {
  const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(base::SysError("memfd_create", name, errno));
  Fd owned(fd);
  if (auto st = writeAll(owned, data, name); !st) return std::unexpected(st.error());
  return owned;
}

// The path names this file only while fd stays open, and only inside this process: elsewhere
// "self" means the process that looks it up.
std::string fdPath(const Fd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

base::Result<Fd> openFile(const std::string& path, int flags, unsigned mode) {
  // Only opens that may create or truncate count as changes to the disk; a plain open for reading
  // passes without being counted.
  if ((flags & (O_CREAT | O_TRUNC)) != 0) {
    if (int err = fault::check(fault::Op::other))
      return std::unexpected(SysError("open", path, err));
  }
  int fd;
  // Never waits at the open: a FIFO planted at the name would hold the caller
  // until somebody opens its other end.
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SysError("open", path, errno));
  Fd owned(fd);
  struct stat st;
  // The kind is read from the open descriptor, not from the path, so it is that of the file really
  // opened even if the name has since changed.
  if (::fstat(fd, &st) != 0) return std::unexpected(SysError("fstat", path, errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return base::Fail("open " + path + ": not a regular file");
  // Reads and writes of a regular file wait as they always do.
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return std::unexpected(SysError("fcntl", path, errno));
  }
  return owned;
}

// Walks `rel` one name at a time, each opened relative to the descriptor of the folder before it.
// For "a/b/c" it opens `root`, then a and b as folders, then c as the file. `root` itself is
// opened by its path and may be reached through a link.
base::Result<Fd> openBeneath(const std::string& root, std::string_view rel) {
  const std::string full = joinPath({root, rel});
  if (rel.empty() || rel.front() == '/') return base::Fail(full + " is not a path inside " + root);
  auto dir = openFile(root, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  std::string walked = root;
  while (true) {
    const size_t slash = rel.find('/');
    const std::string name(rel.substr(0, slash));
    walked = joinPath({walked, name});
    // An empty name comes from "a//b" or a trailing slash. ".." has to be refused here because it
    // is no link, so O_NOFOLLOW would let it climb out of `root`.
    if (name.empty() || name == "." || name == "..")
      return base::Fail(full + " is not a path inside " + root);
    const bool last = slash == std::string_view::npos;
    int fd;
    do {
      // O_NOFOLLOW guards only the last component of a path, which is why each call gets a single
      // name. O_NONBLOCK keeps a FIFO from holding up the open before its kind is checked.
      fd = ::openat(dir->get(), name.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (last ? 0 : O_DIRECTORY));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Saved because the fstatat below, made only to give a link its own message, may overwrite
      // errno.
      const int err = errno;
      struct stat st;
      if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        return base::Fail(full + ": " + walked + " is a symbolic link");
      }
      return std::unexpected(SysError("open", walked, err));
    }
    Fd next(fd);
    if (last) {
      struct stat st;
      if (::fstat(fd, &st) != 0) return std::unexpected(SysError("fstat", full, errno));
      if (!S_ISREG(st.st_mode)) return base::Fail("open " + full + ": not a regular file");
      if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        return std::unexpected(SysError("fcntl", full, errno));
      }
      return next;
    }
    *dir = std::move(next);
    // The folder just opened has replaced its parent in `dir`, closing the parent. Dropping the
    // name and its slash turns "a/b/c" into "b/c".
    rel.remove_prefix(slash + 1);
  }
}

// The fault check stands outside the loop, so a read repeated after EINTR still counts as one
// call.
base::Result<size_t> readSome(const Fd& fd, char* buf, size_t n, std::string_view path) {
  if (int err = fault::check(fault::Op::read)) return std::unexpected(SysError("read", path, err));
  while (true) {
    ssize_t got = ::read(fd.get(), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(SysError("read", path, errno));
  }
}

base::Result<size_t> readAt(const Fd& fd, char* buf, size_t n, int64_t offset,
                            std::string_view path) {
  if (int err = fault::check(fault::Op::read)) return std::unexpected(SysError("read", path, err));
  while (true) {
    ssize_t got = ::pread(fd.get(), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(SysError("read", path, errno));
  }
}

// Counts as one write for fault::check however many system calls it takes, even for empty data,
// which makes none. After a failure, the part already written stays in the file.
base::Status writeAll(const Fd& fd, std::string_view data, std::string_view path) {
  if (int err = fault::check(fault::Op::write))
    return std::unexpected(SysError("write", path, err));
  while (!data.empty()) {
    ssize_t w = ::write(fd.get(), data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError("write", path, errno));
    }
    // If the system takes 4 of 10 bytes, the next round offers the remaining 6.
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

base::Status syncFile(const Fd& fd, std::string_view path) {
  if (int err = fault::check(fault::Op::sync)) return std::unexpected(SysError("fsync", path, err));
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return std::unexpected(SysError("fsync", path, errno));
  }
  return {};
}

void startWriteback(const Fd& fd, int64_t offset, int64_t len) {
  ::sync_file_range(fd.get(), offset, len, SYNC_FILE_RANGE_WRITE);
}

base::Status truncateFile(const Fd& fd, int64_t size, std::string_view path) {
  // A truncation counts as a write in the fault plan.
  if (int err = fault::check(fault::Op::write))
    return std::unexpected(SysError("truncate", path, err));
  while (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return std::unexpected(SysError("truncate", path, errno));
  }
  return {};
}

base::Result<uint64_t> freeSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(SysError("statvfs", path, errno));
  // f_bavail leaves out the blocks reserved for privileged users and is counted in units of
  // f_frsize. The cast makes the product 64 bits wide.
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

base::Result<std::pair<int64_t, int64_t>> fileStamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SysError("stat", path, errno));
  // Seconds and nanoseconds join into one number: 2 s and 5 ns give 2000000005.
  return std::pair<int64_t, int64_t>{st.st_size,
                                     st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

base::Result<std::pair<int64_t, int64_t>> fileStamp(const Fd& fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("fstat", path, errno));
  return std::pair<int64_t, int64_t>{st.st_size,
                                     st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

base::Result<int64_t> fileSize(const Fd& fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("fstat", path, errno));
  return static_cast<int64_t>(st.st_size);
}

namespace {

// Both fileIdentity overloads build their result here, so an identity taken by path compares equal
// to one taken from a descriptor of the same unchanged file.
FileIdentity identityOf(const struct stat& st) {
  return FileIdentity{static_cast<int64_t>(st.st_size),
                      st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                      st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec,
                      static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

}  // namespace

base::Result<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(SysError("stat", path, errno));
  return identityOf(st);
}

base::Result<FileIdentity> fileIdentity(const Fd& fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(SysError("fstat", path, errno));
  return identityOf(st);
}

// `fd` must not be opened with O_APPEND: Linux would then append the data whatever the offset
// says.
base::Status writeAt(const Fd& fd, std::string_view data, int64_t offset, std::string_view path) {
  if (int err = fault::check(fault::Op::write))
    return std::unexpected(SysError("write", path, err));
  while (!data.empty()) {
    ssize_t w = ::pwrite(fd.get(), data.data(), data.size(), static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SysError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(w));
    // pwrite leaves the file offset alone, so the position has to advance here together with the
    // data.
    offset += w;
  }
  return {};
}

// The ioctl is made on the destination and takes the source as its argument. Any failure gives
// false, whatever its cause, so the caller can fall back to copying.
bool cloneFile(const Fd& from, const Fd& to) { return ::ioctl(to.get(), FICLONE, from.get()) == 0; }

base::Result<int64_t> copyRange(const Fd& from, std::string_view fromPath, const Fd& to,
                                std::string_view toPath, int64_t offset, int64_t len) {
  if (int err = fault::check(fault::Op::write)) {
    return std::unexpected(
        SysError("copy", std::string(fromPath) + " " + std::string(toPath), err));
  }
  // The kernel advances these two variables and leaves the offsets of both files alone. With
  // offset 100 and len 50, a first copy of 30 bytes moves both to 130 and the next round asks for
  // 20. If `from` ends at 130, the result is 30.
  loff_t in = offset, out = offset;
  while (in < offset + len) {
    ssize_t n = ::copy_file_range(from.get(), &in, to.get(), &out,
                                  static_cast<size_t>(offset + len - in), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return std::unexpected(
          SysError("copy", std::string(fromPath) + " " + std::string(toPath), errno));
    }
    if (n == 0) break;  // `from` ends here
  }
  return in - offset;
}

// `chunk` must not be 0, since a read of no bytes looks like the end of the file. A piece may be
// shorter than `chunk` before the end, and its bytes last only until `each` returns, because the
// next read reuses the buffer.
base::Status readChunks(const std::string& path, size_t chunk,
                        const std::function<void(const char* data, size_t n)>& each) {
  auto fd = openFile(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buf = std::make_unique_for_overwrite<char[]>(chunk);
  while (true) {
    auto n = readSome(*fd, buf.get(), chunk, path);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    each(buf.get(), *n);
  }
}

base::Status readChunks(const Fd& fd, std::string_view path, size_t chunk,
                        const std::function<void(const char* data, size_t n)>& each) {
  auto buf = std::make_unique_for_overwrite<char[]>(chunk);
  // The position is kept here rather than in the descriptor, so others sharing `fd` keep their
  // offset.
  for (int64_t at = 0;;) {
    auto n = readAt(fd, buf.get(), chunk, at, path);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return {};
    each(buf.get(), *n);
    at += static_cast<int64_t>(*n);
  }
}

base::Result<std::string> readFile(const std::string& path, size_t limit) {
  auto fd = openFile(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  char buf[65536];
  // A longer file is cut at `limit` without an error. With a limit of 100000, the first read asks
  // for 65536 bytes and, if it gets them, the next for 34464.
  while (out.size() < limit) {
    auto n = readSome(*fd, buf, std::min(sizeof buf, limit - out.size()), path);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

namespace {

// Flushes the directory of `to` after a rename onto it. The file is in place
// whatever the flush says: a failure is not the caller's to undo, only a power
// cut could still lose the new name, and the old content would then be back.
void flushRename(const std::string& to) { (void)syncDir(dirName(to)); }

}  // namespace

base::Status writeFileDurably(const std::string& path, std::string_view data, unsigned mode) {
  // The temporary file lies beside `path` because a rename cannot cross file systems.
  const std::string tmp = path + ".tmp";
  // A stale file or a planted link goes first; the new one must be ours alone.
  if (auto st = removeFile(tmp); !st) return st;
  // From here the temporary name is ours: it goes on every way out but the rename.
  base::ScopeExit discard([&] { ::unlink(tmp.c_str()); });
  // O_EXCL makes the open fail if somebody has made the name again since the removal.
  auto fd = openFile(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (!fd) return std::unexpected(fd.error());
  if (auto st = writeAll(*fd, data, tmp); !st) return st;
  // The data must reach the disk before the rename; otherwise a power cut could leave the new name
  // on missing or partial content.
  if (auto st = syncFile(*fd, tmp); !st) return st;
  if (auto st = fd->close(tmp); !st) return st;
  if (auto st = renameFile(tmp, path); !st) return st;
  // Released only after the rename, so that each failure above still removes the temporary file.
  discard.release();
  flushRename(path);
  return {};
}

base::Status publishFile(const std::string& from, const std::string& to) {
  {
    // A descriptor opened for reading is enough: fsync flushes the file's data whoever wrote it.
    // The block closes it before the rename.
    auto fd = openFile(from, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    if (auto st = syncFile(*fd, from); !st) return st;
  }
  if (auto st = renameFile(from, to); !st) return st;
  flushRename(to);
  return {};
}

base::Status publishFd(const Fd& fd, const std::string& from, const std::string& to) {
  if (auto st = syncFile(fd, from); !st) return st;
  struct stat mine, named;
  if (::fstat(fd.get(), &mine) != 0) return std::unexpected(SysError("fstat", from, errno));
  // lstat, not stat: a link put at `from` must show its own inode, even if it points to the right
  // file.
  if (::lstat(from.c_str(), &named) != 0) return std::unexpected(SysError("lstat", from, errno));
  // Inode numbers are unique only within one file system, so the device is compared too.
  if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    return base::Fail(from + " was replaced after it was checked");
  }
  if (auto st = renameFile(from, to); !st) return st;
  flushRename(to);
  return {};
}

base::Status linkFile(const std::string& from, const std::string& to) {
  if (int err = fault::check(fault::Op::other))
    return std::unexpected(SysError("link", from + " " + to, err));
  // Unlike a rename, link never replaces an existing `to`; it fails with EEXIST.
  if (::link(from.c_str(), to.c_str()) != 0)
    return std::unexpected(SysError("link", from + " " + to, errno));
  return {};
}

base::Result<std::optional<Fd>> lockFile(const std::string& path, bool wait, LockKind kind) {
  auto fd = openFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!fd) return std::unexpected(fd.error());
  const int how = (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  while (::flock(fd->get(), how) != 0) {
    // A lock that is taken is an ordinary answer here, told apart from real failures by the empty
    // optional.
    if (errno == EWOULDBLOCK && !wait) return std::optional<Fd>();
    if (errno != EINTR) return std::unexpected(SysError("flock", path, errno));
  }
  return std::optional<Fd>(std::move(*fd));
}

// Tries for an exclusive lock, which conflicts with shared and exclusive holders alike. If it gets
// the lock, closing the descriptor on return gives it up again, so the answer holds only for the
// moment of the call.
bool lockHeld(const std::string& path) {
  auto fd = openFile(path, O_RDONLY | O_NOFOLLOW);
  if (!fd) return false;
  int rc;
  do {
    rc = ::flock(fd->get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  // Only a conflict counts as held; any other flock failure reads as free, as does a file that
  // cannot be opened.
  return rc != 0 && errno == EWOULDBLOCK;
}

base::Status renameFile(const std::string& from, const std::string& to) {
  if (int err = fault::check(fault::Op::rename))
    return std::unexpected(SysError("rename", from + " " + to, err));
  if (::rename(from.c_str(), to.c_str()) != 0)
    return std::unexpected(SysError("rename", from + " " + to, errno));
  return {};
}

base::Status syncDir(const std::string& dir) {
  // Opening the directory is not counted by the fault plan, but the flush that follows is, as a
  // sync.
  auto fd = openFile(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return syncFile(*fd, dir);
}

base::Status removeFile(const std::string& path) {
  if (int err = fault::check(fault::Op::other))
    return std::unexpected(SysError("remove", path, err));
  // unlink removes a link itself and not its target, and it fails on a directory.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(SysError("remove", path, errno));
  return {};
}

base::Status setMode(const std::string& path, unsigned mode) {
  if (int err = fault::check(fault::Op::other))
    return std::unexpected(SysError("chmod", path, err));
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(SysError("chmod", path, errno));
  return {};
}

base::Status setMode(const Fd& fd, std::string_view path, unsigned mode) {
  if (int err = fault::check(fault::Op::other))
    return std::unexpected(SysError("chmod", path, err));
  while (::fchmod(fd.get(), mode) != 0) {
    if (errno != EINTR) return std::unexpected(SysError("chmod", path, errno));
  }
  return {};
}

base::Result<Owner> ownerOf(const std::string& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    // With `follow`, a link whose target is missing also ends up here and is reported as not
    // existing.
    if (errno == ENOENT) return Owner{};
    return std::unexpected(SysError("lstat", path, errno));
  }
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: octal
  // 100644 becomes 0644.
  return Owner{true,
               S_ISDIR(st.st_mode),
               S_ISREG(st.st_mode),
               st.st_uid,
               static_cast<unsigned>(st.st_mode & 07777),
               static_cast<int64_t>(st.st_size)};
}

unsigned currentUser() { return ::getuid(); }

std::string homeOfUser() {
  // getpwuid_r puts the strings of the entry into this buffer and pw_dir points into it; the
  // return copies the path out before the buffer goes. An entry too large for it gives "".
  std::vector<char> buf(16384);
  struct passwd pw, *found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir)
    return "";
  return pw.pw_dir;
}

}  // namespace platform
