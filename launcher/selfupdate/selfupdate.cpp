#include "launcher/selfupdate/selfupdate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "launcher/install/download.h"
#include "launcher/install/fs.h"
#include "launcher/install/retrieve.h"
#include "netwire/build/buildid.h"
#include "netwire/build/sha256.h"

extern char** environ;

namespace launcher {

using netwire::Error;

std::pair<netwire::Build, bool> selfNeedsUpdate(const netwire::Manifest* m,
                                                const std::function<std::string()>& mine) {
  if (!m) return {};
  const netwire::Build* b = m->LauncherFor(netwire::kThisOS);
  if (!b || b->Build.empty() || b->URL.empty()) return {};
  const std::string id = mine ? mine() : netwire::SelfBuildID();
  if (id.empty() || netwire::equalFoldASCII(id, b->Build)) return {};
  return {*b, true};
}

netwire::Status fetchVerified(const std::string& url, const std::string& path, const netwire::Build& b,
                              std::chrono::milliseconds timeout) {
  int fd = -1;
  netwire::Sha256 digest;
  DownloadSink sink;
  sink.fd = &fd;
  sink.path = path;
  sink.digest = &digest;
  sink.onOK = [&](const HttpHead&) -> netwire::Status {
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(netwire::sysError("open", path, errno));
    return {};
  };
  sink.onWritten = [](size_t) {};

  auto res = download(url, timeout, sink);
  switch (res.end) {
    case DownloadResult::End::ok: break;
    case DownloadResult::End::noResponse:
    case DownloadResult::End::badStatus:
      return std::unexpected(Error::wrap("download failed: %w", *res.err));
    case DownloadResult::End::openFailed: return std::unexpected(*res.err);
    case DownloadResult::End::readFailed:
    case DownloadResult::End::writeFailed:
      if (fd >= 0) ::close(fd);  // its own failure is of no interest here
      return std::unexpected(Error::wrap("download interrupted: %w", *res.err));
  }
  if (::close(fd) != 0) return std::unexpected(netwire::sysError("close", path, errno));
  if (!netwire::equalFoldASCII(digest.hex(), b.SHA256)) {
    return netwire::fail("the download does not match what the signed manifest describes");
  }
  auto id = netwire::BuildIDOf(path);
  if (!id || !netwire::equalFoldASCII(*id, b.Build)) {
    return netwire::fail("the download is not the launcher the manifest names");
  }
  return {};
}

namespace {

// This process's arguments after the program name, exactly as it received them.
std::vector<std::string> ownArguments() {
  auto raw = readFile("/proc/self/cmdline");
  std::vector<std::string> args;
  if (!raw) return args;
  size_t i = 0;
  while (i < raw->size()) {
    size_t end = raw->find('\0', i);
    if (end == std::string::npos) end = raw->size();
    args.push_back(raw->substr(i, end - i));
    i = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

netwire::Status start(const std::string& exe, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const std::string dir = dirName(exe);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return std::unexpected(netwire::sysError("fork/exec", exe, rc));
  return {};
}

}  // namespace

netwire::Status updateSelf(const std::string& manifestURL, const netwire::Build& b) {
  auto reported = netwire::SelfExePath();
  if (!reported) return std::unexpected(reported.error());
  char resolved[PATH_MAX];
  if (!::realpath(reported->c_str(), resolved)) {
    return std::unexpected(netwire::sysError("lstat", *reported, errno));
  }
  const std::string exe = resolved;
  const std::string tmp = exe + ".new";
  ::unlink(tmp.c_str());

  const std::string url = resolveURL(manifestURL, b.URL);
  if (auto st = fetchVerified(url, tmp, b); !st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::chmod(tmp.c_str(), 0755) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(netwire::sysError("chmod", tmp, e));
  }
  const std::string old = exe + ".old";
  ::unlink(old.c_str());
  if (::rename(exe.c_str(), old.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(Error::wrap("could not move the old launcher aside: %w",
                                       netwire::sysError("rename", exe + " " + old, e)));
  }
  if (::rename(tmp.c_str(), exe.c_str()) != 0) {
    int e = errno;
    ::rename(old.c_str(), exe.c_str());
    ::unlink(tmp.c_str());
    return std::unexpected(Error::wrap("could not put the new launcher in place: %w",
                                       netwire::sysError("rename", tmp + " " + exe, e)));
  }
  if (auto st = start(exe, ownArguments()); !st) {
    return std::unexpected(Error::wrap("the new launcher is installed but would not start: %w", st.error()));
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace launcher
