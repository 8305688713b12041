/*
 * Turns version names into paths under one data directory, and lists, orders, removes and starts
 * the versions installed there. A name reaches the disk through versionDir, which filters it with
 * safeVersion. A version counts as installed when its executable exists; installed, uninstall and
 * launch all rest on that test. Nothing is cached: the environment and the directory are read anew
 * on each call.
 */
#include "launcher/install/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>

#include "launcher/install/fs.h"

extern char** environ;

namespace launcher {

using netwire::Error;

namespace {

std::string_view envNonEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// The integer value of one version field: an optional sign and decimal digits,
// saturated at the int64 bounds; anything else is 0.
int64_t fieldValue(std::string_view f) {
  size_t i = 0;
  bool neg = false;
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    neg = f[0] == '-';
    i = 1;
  }
  if (i == f.size()) return 0;
  // The whole field is checked before any digit counts, so "2-rc1" is 0, not 2, and a long run of
  // digits ending in a letter does not saturate.
  for (size_t k = i; k < f.size(); ++k) {
    if (f[k] < '0' || f[k] > '9') return 0;
  }
  // Accumulate toward the sign so that INT64_MIN is reachable, saturating.
  int64_t v = 0;
  for (size_t k = i; k < f.size(); ++k) {
    int d = f[k] - '0';
    if (neg) {
      // Dividing the bound tests for overflow without causing it. With v = -922337203685477580,
      // the digit 8 passes and gives INT64_MIN exactly; the digit 9 makes the quotient one higher,
      // so v lies below it and the value saturates.
      if (v < (INT64_MIN + d) / 10) return INT64_MIN;
      v = v * 10 - d;
    } else {
      if (v > (INT64_MAX - d) / 10) return INT64_MAX;
      v = v * 10 + d;
    }
  }
  return v;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace

std::string rootDir() {
  std::string_view base = envNonEmpty("LOCALAPPDATA");
  if (base.empty()) base = envNonEmpty("APPDATA");
  if (!base.empty()) return joinPath({base, "AMBREVAST"});
  std::string_view home = envNonEmpty("HOME");
  if (home.empty()) return "ambrevast";
  return joinPath({home, ".local", "share", "AMBREVAST"});
}

std::string versionsDir() { return joinPath({rootDir(), "versions"}); }

std::string versionDir(std::string_view v) { return joinPath({versionsDir(), safeVersion(v)}); }

std::string exePath(std::string_view v) { return joinPath({versionDir(v), "ambrevast"}); }

std::string statePath() { return joinPath({rootDir(), "launcher-state.json"}); }

// The cut to 24 bytes comes before the filter, so dropped characters use up the limit too.
// Trimming dots and dashes keeps the result from being "." or "..": "../../v1.2" loses its
// slashes, then its leading dots, and becomes "v1.2".
std::string safeVersion(std::string_view v) {
  std::string kept;
  for (char c : v.substr(0, std::min<size_t>(v.size(), 24))) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-') {
      kept += c;
    }
  }
  size_t b = kept.find_first_not_of(".-");
  if (b == std::string::npos) return "unknown";
  size_t e = kept.find_last_not_of(".-");
  return kept.substr(b, e - b + 1);
}

std::vector<std::string> installed() {
  const std::string dir = versionsDir();
  std::vector<std::string> names;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return {};
  }
  bool failed = false;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells the two apart, so
    // it must be zero before each call.
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (!ent) {
      failed = errno != 0;
      break;
    }
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    bool isDir;
    if (ent->d_type != DT_UNKNOWN) {
      isDir = ent->d_type == DT_DIR;
    } else {
      // Some file systems give no type. A symbolic link is not followed, so it counts as no
      // directory, as it does when the type is known.
      struct stat st;
      isDir = ::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISDIR(st.st_mode);
    }
    if (isDir) names.emplace_back(n);
  }
  ::closedir(d);
  if (failed) return {};
  std::sort(names.begin(), names.end());  // directory entries come in name order
  std::erase_if(names, [](const std::string& n) { return !isInstalled(n); });
  // Newest first. Testing for 1 puts neither of two equal versions, such as "1.2" and "1.2.0",
  // before the other, as std::sort requires.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return cmpVersion(a, b) == 1; });
  return names;
}

bool isInstalled(std::string_view v) { return pathExists(exePath(v)); }

// Compares the first four fields as numbers, so "1.10" is above "1.9"; a missing field counts as 0
// and a fifth is ignored.
int cmpVersion(std::string_view a, std::string_view b) {
  auto fa = splitDots(a);
  auto fb = splitDots(b);
  for (size_t i = 0; i < 4; ++i) {
    int64_t x = i < fa.size() ? fieldValue(fa[i]) : 0;
    int64_t y = i < fb.size() ? fieldValue(fb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

// A version that is not installed is a success, and a directory without the executable is left in
// place.
netwire::Status uninstall(std::string_view v) {
  if (!isInstalled(v)) return {};
  return removeAll(versionDir(v));
}

netwire::Status launch(std::string_view v) {
  std::string exe = exePath(v);
  if (!pathExists(exe)) return netwire::fail(std::string(v) + " is not installed");
  std::string dir = versionDir(v);
  // The child changes directory before it executes, so a relative data directory
  // must be made absolute first.
  if (exe.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::unexpected(netwire::sysError("getwd", "", errno));
    exe = joinPath({cwd, exe});
    dir = joinPath({cwd, dir});
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  char* argv[] = {exe.data(), nullptr};
  pid_t pid;
  // posix_spawn returns the error number instead of setting errno, so rc is what gets reported.
  // The child is not waited for here.
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(netwire::sysError("fork/exec", exe, rc));
  return {};
}

}  // namespace launcher
