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

}  // namespace

base::Status removeAll(const std::string& p) {
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(SysError("unlinkat", p, errno));

  std::optional<Error> first;
  auto note = [&](const char* op, const std::string& shown, int e) {
    if (!first && e != ENOENT) first = SysError(op, shown, e);
  };
  auto opened = openDirAt(AT_FDCWD, p.c_str());
  if (!opened) {
    note("openat", p, errno);
    return first ? base::Status(std::unexpected(*first)) : base::Status();
  }
  // The walk goes down into the first subdirectory it meets and back up once a
  // directory is empty, keeping only the current directory open (and the top) and
  // each level's name and identity on the way down. Going up through ".." is
  // taken only when it leads to the very directory it came from: one renamed while
  // the walk works (a running game may do that) would otherwise lead it out of
  // the tree. Else the parent is reopened from the top, name by name without
  // following links, and must be that directory too. Entries that could not be
  // removed are skipped on every later pass over their directory.
  struct Level {
    std::string name;
    std::pair<dev_t, ino_t> id;
    std::set<std::string> skip;
  };
  auto idOf = [](DIR* d) {
    struct stat st {};
    if (::fstat(::dirfd(d), &st) != 0) return std::pair<dev_t, ino_t>{0, 0};
    return std::pair{st.st_dev, st.st_ino};
  };
  const Dir top = std::move(*opened);
  std::vector<Level> down{{p, idOf(top.get()), {}}};
  std::optional<Dir> below;  // the current directory when below the top
  auto current = [&]() -> DIR* { return below ? below->get() : top.get(); };
  auto shown = [&](std::string_view leaf) {
    std::string s;
    for (const auto& l : down) s += (s.empty() ? "" : "/") + l.name;
    if (!leaf.empty()) s += "/" + std::string(leaf);
    return s;
  };
  // Opens the directory of level `depth` (1 or more) afresh from the top.
  auto reopen = [&](size_t depth) -> std::optional<Dir> {
    std::optional<Dir> at;
    for (size_t i = 1; i <= depth; ++i) {
      at = openDirAt(::dirfd(at ? at->get() : top.get()), down[i].name.c_str());
      if (!at) return std::nullopt;
    }
    return at;
  };
  while (true) {
    std::string sub;
    while (true) {
      errno = 0;
      struct dirent* ent = ::readdir(current());
      if (!ent) {
        if (errno != 0) note("readdirent", shown(""), errno);
        break;
      }
      std::string_view n = ent->d_name;
      if (n == "." || n == ".." || down.back().skip.contains(ent->d_name)) continue;
      if (!isDirEntry(current(), ent)) {
        if (::unlinkat(::dirfd(current()), ent->d_name, 0) != 0) {
          note("unlinkat", shown(n), errno);
          down.back().skip.emplace(n);
        }
        continue;
      }
      sub = ent->d_name;
      break;
    }
    if (!sub.empty()) {
      auto child = openDirAt(::dirfd(current()), sub.c_str());
      if (!child) {
        note("openat", shown(sub), errno);
        down.back().skip.insert(sub);
        ::rewinddir(current());
        continue;
      }
      down.push_back({sub, idOf(child->get()), {}});
      below = std::move(*child);
      continue;
    }
    // The current directory is as empty as it gets: go up and remove it.
    if (down.size() == 1) break;
    Level done = std::move(down.back());
    down.pop_back();
    if (down.size() == 1) {
      below.reset();
    } else {
      auto parent = openDirAt(::dirfd(current()), "..");
      if (!parent || idOf(parent->get()) != down.back().id) parent = reopen(down.size() - 1);
      if (!parent || idOf(parent->get()) != down.back().id) {
        if (!first)
          first = Error("remove " + shown("") + ": the folder moved while it was being removed");
        break;
      }
      below = std::move(*parent);
    }
    if (::unlinkat(::dirfd(current()), done.name.c_str(), AT_REMOVEDIR) != 0) {
      note("unlinkat", shown(done.name), errno);
      down.back().skip.insert(done.name);
    }
    ::rewinddir(current());
  }
  if (::rmdir(p.c_str()) != 0) note("unlinkat", p, errno);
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
