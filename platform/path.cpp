#include "platform/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>

#include "platform/fault.h"
#include "platform/file.h"

namespace platform {

using base::Error;
using base::SysError;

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

base::Status mkdirAll(const std::string& dir, unsigned mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(SysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirName(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = mkdirAll(parent, mode); !s) return s;
  }
  if (int err = fault::check(fault::Op::other)) return std::unexpected(SysError("mkdir", dir, err));
  if (::mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    // Someone else may have made it meanwhile; only a directory will do.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(SysError("mkdir", dir, e));
  }
  // The new name lives in the parent: flushed, so that what is written below it
  // after a power cut is not left without a path.
  return syncDir(parent);
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Opens the directory `name` inside `at` as a stream, following a link only when
// `follow` is set.
std::optional<Dir> openDirAt(int at, const char* name, bool follow = false) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    errno = e;
    return std::nullopt;
  }
  return Dir(d);
}

bool isDirEntry(DIR* d, const dirent* ent) {
  if (ent->d_type != DT_UNKNOWN) return ent->d_type == DT_DIR;
  struct stat st;
  return ::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// The identity of an open directory: its device and inode.
std::pair<dev_t, ino_t> idOf(DIR* d) {
  struct stat st {};
  if (::fstat(::dirfd(d), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// The removal of everything below one directory, from the bottom up. The walk
// goes down into the first subdirectory it meets and back up once a directory
// is empty, keeping only the current directory open (and the top) and each
// level's name and identity on the way down. Going up through ".." is taken
// only when it leads to the very directory it came from: one renamed while the
// walk works (a running game may do that) would otherwise lead it out of the
// tree. Else the parent is reopened from the top, name by name without
// following links, and must be that directory too. Entries that could not be
// removed are skipped on every later pass over their directory.
class TreeRemoval {
 public:
  TreeRemoval(const std::string& top, Dir dir) : top_(std::move(dir)) {
    down_.push_back({top, idOf(top_.get()), {}});
  }

  // Removes what lies below the top; returns the first failure, if any.
  std::optional<Error> run() {
    while (true) {
      if (std::string sub = nextSubdirectory(); !sub.empty()) {
        enter(sub);
      } else if (down_.size() == 1 || !leave()) {
        return first_;
      }
    }
  }

 private:
  struct Level {
    std::string name;
    std::pair<dev_t, ino_t> id;
    std::set<std::string> skip;
  };

  DIR* current() const { return below_ ? below_->get() : top_.get(); }

  // The path of `leaf` in the current directory, for messages.
  std::string shown(std::string_view leaf) const {
    std::string s;
    for (const auto& l : down_) s += (s.empty() ? "" : "/") + l.name;
    if (!leaf.empty()) s += "/" + std::string(leaf);
    return s;
  }

  // Keeps the first failure; an entry already gone is none.
  void note(const char* op, const std::string& path, int e) {
    if (!first_ && e != ENOENT) first_ = SysError(op, path, e);
  }

  // Removes the files of the current directory up to its first subdirectory
  // not skipped, and returns that one's name; "" once none is left.
  std::string nextSubdirectory() {
    while (true) {
      errno = 0;
      struct dirent* ent = ::readdir(current());
      if (!ent) {
        if (errno != 0) note("readdirent", shown(""), errno);
        return "";
      }
      std::string_view n = ent->d_name;
      if (n == "." || n == ".." || down_.back().skip.contains(ent->d_name)) continue;
      if (isDirEntry(current(), ent)) return ent->d_name;
      if (::unlinkat(::dirfd(current()), ent->d_name, 0) != 0) {
        note("unlinkat", shown(n), errno);
        down_.back().skip.emplace(n);
      }
    }
  }

  // Goes down into the subdirectory `sub`, or skips it when it cannot be opened.
  void enter(const std::string& sub) {
    auto child = openDirAt(::dirfd(current()), sub.c_str());
    if (!child) {
      note("openat", shown(sub), errno);
      down_.back().skip.insert(sub);
      ::rewinddir(current());
      return;
    }
    down_.push_back({sub, idOf(child->get()), {}});
    below_ = std::move(*child);
  }

  // Goes up from the current directory, which is as empty as it gets, and
  // removes it. False when the way up leads somewhere else: the walk ends.
  bool leave() {
    Level done = std::move(down_.back());
    down_.pop_back();
    if (down_.size() == 1) {
      below_.reset();
    } else {
      auto parent = openDirAt(::dirfd(current()), "..");
      if (!parent || idOf(parent->get()) != down_.back().id) parent = reopen(down_.size() - 1);
      if (!parent || idOf(parent->get()) != down_.back().id) {
        if (!first_)
          first_ = Error("remove " + shown("") + ": the folder moved while it was being removed");
        return false;
      }
      below_ = std::move(*parent);
    }
    if (::unlinkat(::dirfd(current()), done.name.c_str(), AT_REMOVEDIR) != 0) {
      note("unlinkat", shown(done.name), errno);
      down_.back().skip.insert(done.name);
    }
    ::rewinddir(current());
    return true;
  }

  // Opens the directory of level `depth` (1 or more) afresh from the top.
  std::optional<Dir> reopen(size_t depth) const {
    std::optional<Dir> at;
    for (size_t i = 1; i <= depth; ++i) {
      at = openDirAt(::dirfd(at ? at->get() : top_.get()), down_[i].name.c_str());
      if (!at) return std::nullopt;
    }
    return at;
  }

  const Dir top_;
  std::vector<Level> down_;   // from the top to the current directory
  std::optional<Dir> below_;  // the current directory when below the top
  std::optional<Error> first_;
};

}  // namespace

base::Status removeAll(const std::string& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(SysError("unlinkat", p, errno));
  auto opened = openDirAt(AT_FDCWD, p.c_str());
  if (!opened) {
    if (errno == ENOENT) return {};
    return std::unexpected(SysError("openat", p, errno));
  }
  std::optional<Error> first = TreeRemoval(p, std::move(*opened)).run();
  if (::rmdir(p.c_str()) != 0 && errno != ENOENT && !first) first = SysError("unlinkat", p, errno);
  if (first) return std::unexpected(*first);
  return {};
}

base::Result<std::vector<std::string>> subdirectories(const std::string& dir) {
  // The folder itself may be a link (moved to another disk and linked back); its
  // entries are judged without following theirs.
  auto d = openDirAt(AT_FDCWD, dir.c_str(), true);
  if (!d) return std::unexpected(SysError("open", dir, errno));
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    struct dirent* ent = ::readdir(d->get());
    if (!ent) {
      if (errno != 0) return std::unexpected(SysError("readdirent", dir, errno));
      return names;
    }
    std::string_view n = ent->d_name;
    if (n != "." && n != ".." && isDirEntry(d->get(), ent)) names.emplace_back(n);
  }
}

bool writableDir(const std::string& dir) { return ::access(dir.c_str(), W_OK | X_OK) == 0; }

base::Status checkWritableDir(const std::string& dir) {
  if (int err = fault::check(fault::Op::other))
    return std::unexpected(SysError("access", dir, err));
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(SysError("access", dir, errno));
  return {};
}

base::Result<std::string> realPath(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(SysError("lstat", p, errno));
  return std::string(resolved.get());
}

base::Result<std::string> selfExePath() {
  std::string buf(256, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(SysError("readlink", "/proc/self/exe", errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  constexpr std::string_view deleted = " (deleted)";
  if (buf.ends_with(deleted)) buf.resize(buf.size() - deleted.size());
  return buf;
}

base::Result<std::string> workingDir() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::unexpected(SysError("getwd", "", errno));
  return std::string(cwd.get());
}

}  // namespace platform
