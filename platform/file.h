#pragma once
// Files over POSIX calls, for everything above: every descriptor is owned by an Fd
// and opened with O_CLOEXEC, every call is checked and retried on EINTR, and every
// failure comes back as an error that names the operation, the path and the
// system's reason ("open /x/y: permission denied").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace platform {

// Owns one open descriptor and closes it when destroyed. Move-only.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor now and reports a failure as "close PATH: reason". The
  // descriptor is gone either way.
  base::Status close(std::string_view path);

 private:
  int fd_ = -1;
};

// Opens `path` with `flags` (O_CLOEXEC is added) and, when it creates the file,
// `mode` before the file-creation mask. Only a regular file or a directory is
// opened: anything else (a FIFO, a device, a socket) is refused at once with
// "open PATH: not a regular file", never waited on.
base::Result<Fd> openFile(const std::string& path, int flags, unsigned mode = 0);

// Opens the regular file `rel` (a relative path without "..") inside the folder
// `root` for reading, one name at a time and never through a symbolic link, so
// that whatever it opens lies inside `root` whatever the names meanwhile point
// to. A link anywhere on the way is refused with "ROOT/REL: ... is a symbolic
// link"; anything but a regular file with "open ...: not a regular file".
base::Result<Fd> openBeneath(const std::string& root, std::string_view rel);

// Reads up to `n` bytes at the current offset; 0 means the end of the file.
base::Result<size_t> readSome(const Fd& fd, char* buf, size_t n, std::string_view path);

// Reads up to `n` bytes at `offset` without moving the file offset.
base::Result<size_t> readAt(const Fd& fd, char* buf, size_t n, int64_t offset,
                            std::string_view path);

// Writes all of `data`, retrying short writes.
base::Status writeAll(const Fd& fd, std::string_view data, std::string_view path);

// Flushes the file's data and size to the disk.
base::Status syncFile(const Fd& fd, std::string_view path);

// Asks the system to start writing `len` bytes at `offset` to the disk without
// waiting for it; a hint, so nothing is reported.
void startWriteback(const Fd& fd, int64_t offset, int64_t len);

// Cuts or extends an open file to `size` bytes.
base::Status truncateFile(const Fd& fd, int64_t size, std::string_view path);

// Returns the bytes that this process may still write on the file system that
// holds `path`.
base::Result<uint64_t> freeSpace(const std::string& path);

// Returns the size and the modification time (in nanoseconds) of the file at
// `path`, following links: together they tell whether it changed.
base::Result<std::pair<int64_t, int64_t>> fileStamp(const std::string& path);

// Returns the size of an open file.
base::Result<int64_t> fileSize(const Fd& fd, std::string_view path);

// What tells, without reading it, whether a file is still the one seen before:
// its size, modification and change times (nanoseconds), inode and device. Any
// write, truncation, chmod, rename over it or replacement changes one of them
// (the change time cannot be set back by hand).
struct FileIdentity {
  int64_t size = 0, modified = 0, changed = 0;
  uint64_t inode = 0, device = 0;
  bool operator==(const FileIdentity&) const = default;
};
base::Result<FileIdentity> fileIdentity(const std::string& path);
base::Result<FileIdentity> fileIdentity(const Fd& fd, std::string_view path);

// Writes all of `data` at `offset` without moving the file offset.
base::Status writeAt(const Fd& fd, std::string_view data, int64_t offset, std::string_view path);

// Makes the open file `to` a clone of the open file `from` that shares its
// blocks (a reflink, which takes no time and no space) and returns true, where
// the file system can; returns false, changing nothing, where it cannot.
bool cloneFile(const Fd& from, const Fd& to);

// Copies `len` bytes at `offset` of the open file `from` to the same offset of
// the open file `to`, inside the kernel (no copy through the program's memory).
// Returns the bytes copied: fewer only where `from` ends first.
base::Result<int64_t> copyRange(const Fd& from, std::string_view fromPath, const Fd& to,
                                std::string_view toPath, int64_t offset, int64_t len);

// Returns the size and the modification time (in nanoseconds) of an open file.
base::Result<std::pair<int64_t, int64_t>> fileStamp(const Fd& fd, std::string_view path);

// Feeds the file at `path` to `each` in pieces of at most `chunk` bytes, in order,
// through one buffer of that size.
base::Status readChunks(const std::string& path, size_t chunk,
                        const std::function<void(const char* data, size_t n)>& each);

// The same for the open file `fd` (named `path` in errors), read from its start
// without moving its offset.
base::Status readChunks(const Fd& fd, std::string_view path, size_t chunk,
                        const std::function<void(const char* data, size_t n)>& each);

// Reads the whole file at `path`, or at most `limit` bytes of it.
base::Result<std::string> readFile(const std::string& path, size_t limit = SIZE_MAX);

// Replaces the file at `path` with `data` so that a crash or a power cut leaves
// either the old or the new content under that name, never a mix: writes
// `path`.tmp with `mode`, flushes it, renames it over `path`, flushes the
// directory. The temporary file is made afresh (whatever had its name, a planted
// link included, is removed first, and a link is never followed); it is removed
// on failure. Once the rename is done the file is in place and no failure is
// reported: a directory the disk fails to flush cannot be helped.
base::Status writeFileDurably(const std::string& path, std::string_view data, unsigned mode = 0644);

// Moves the finished file `from` over `to` (no removal first: `to` keeps its old
// content until the rename) so that it survives a power cut: flushes `from`,
// renames it, flushes the directory (a failure of that last flush is not
// reported: the file is in place). Both must be in the same directory.
base::Status publishFile(const std::string& from, const std::string& to);

// Puts the finished file open as `fd`, named `from`, in place as `to`: flushes
// it, makes sure `from` still names this very file (nobody swapped it since it
// was checked), renames it and flushes the directory (whose failure, as for
// publishFile, is not reported). Both must be in the same directory.
base::Status publishFd(const Fd& fd, const std::string& from, const std::string& to);

// Makes `to` a second name of the file `from` (a hard link); "link FROM TO:
// reason" on failure, for example on a file system without hard links.
base::Status linkFile(const std::string& from, const std::string& to);

// Whether a lock shuts out every other holder, or only exclusive ones (many may
// share it).
enum class LockKind { exclusive, shared };

// Takes an advisory lock (flock) of `kind` on the lock file `path`, creating it
// (mode 0600) when missing and never through a link; the lock lasts as long as the returned
// descriptor stays open. With `wait` false, a lock that another holder has is not waited for: the
// result is then nullopt. Lock files are never removed, so that every holder locks the same file.
base::Result<std::optional<Fd>> lockFile(const std::string& path, bool wait,
                                         LockKind kind = LockKind::exclusive);

// Returns true iff another holder has a lock (of either kind) on the lock file
// `path`; false when it is free or there is no such file (none is made).
bool lockHeld(const std::string& path);

// Renames `from` over `to`; "rename FROM TO: reason" on failure.
base::Status renameFile(const std::string& from, const std::string& to);

// Flushes the directory `dir`, so that names made or moved in it survive a power cut.
base::Status syncDir(const std::string& dir);

// Removes the file `path`; a file that is already gone is no failure.
base::Status removeFile(const std::string& path);

// Sets the mode of `path`.
base::Status setMode(const std::string& path, unsigned mode);

// Sets the mode of the open file `fd` (named `path` in errors).
base::Status setMode(const Fd& fd, std::string_view path, unsigned mode);

// Who owns a directory entry and its permission bits; a link is followed only
// with `follow`. A missing entry is no error (exists is false).
struct Owner {
  bool exists = false;
  bool directory = false;
  bool regular = false;  // a plain file
  unsigned uid = 0;
  unsigned mode = 0;  // the permission bits
  int64_t size = 0;
};
base::Result<Owner> ownerOf(const std::string& path, bool follow = false);

// The real user id of this process.
unsigned currentUser();

// The home directory that the user database gives this process's user; "" when
// it gives none.
std::string homeOfUser();

}  // namespace platform
