#include "launcher/selfupdate/selfupdate.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/hex.h"
#include "base/scope.h"
#include "base/text.h"
#include "launcher/install/install.h"
#include "launcher/net/download.h"
#include "launcher/net/mirrors.h"
#include "launcher/store/log.h"
#include "launcher/store/names.h"
#include "netwire/build/buildid.h"
#include "netwire/build/keynote.h"
#include "netwire/update/address.h"
#include "netwire/update/verify.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace launcher {

using base::Error;

std::pair<netwire::Build, bool> selfNeedsUpdate(const netwire::Manifest* m,
                                                const std::function<std::string()>& mine) {
  if (!m) return {};
  const netwire::Build* b = m->LauncherFor(netwire::kThisOS);
  if (!b || b->Build.empty() || b->URL.empty()) return {};
  const std::string id = mine ? mine() : netwire::SelfBuildID();
  if (id.empty() || base::EqualFoldASCII(id, b->Build)) return {};
  return {*b, true};
}

base::Result<platform::Fd> fetchVerified(const std::vector<Place>& places, const std::string& path,
                                         const netwire::Build& b, const Settings& opts,
                                         const std::atomic<bool>* cancel) {
  const Expected want{b.SHA256, b.Build, Expected::Id::ignoringCase};
  DownloadRequest req;
  req.places = places;
  req.path = path;
  req.limit = std::max<int64_t>(0, b.Size);
  req.settings = opts;
  req.cancel = cancel;
  auto got = downloadVerified(std::move(req), want, {});
  // A full disk is said as such: the player can make room and try again.
  if (!got && got.error().error.is(Error::Code::noSpace)) {
    logLine("the disk filled up while " + path + " was written: " + got.error().error.text());
    auto written = platform::fileStamp(path);
    return std::unexpected(
        diskFull(platform::dirName(path), b.Size - (written ? written->first : 0)));
  }
  if (!got) return std::unexpected(shownFailure(got.error(), Downloading::launcher));
  return std::move(*got);
}

base::Status selfReplaceable() {
  auto reported = platform::selfExePath();
  if (!reported) return std::unexpected(reported.error());
  auto resolved = platform::realPath(*reported);
  if (!resolved) return std::unexpected(resolved.error());
  if (!platform::writableDir(platform::dirName(*resolved))) {
    return base::Fail("this launcher is managed by the system's package manager; update it there");
  }
  return {};
}

base::Status trustsKey(const platform::Fd& fd, const std::string& path, std::string_view listKey) {
  const Error refused(
      "the offered launcher does not trust this update list's key; it was not installed");
  auto list = netwire::KeyListOfOpen(fd, path);
  if (!list) {
    logLine("the offered launcher cannot be checked: " + list.error().text());
    return std::unexpected(refused);
  }
  auto keys = netwire::ParseKeyList(*list);
  auto want = base::FromHex(listKey);
  if (!keys || !want || std::ranges::find(*keys, *want) == keys->end()) {
    logLine("the offered launcher trusts the keys " + *list + ", not " + std::string(listKey));
    return std::unexpected(refused);
  }
  return {};
}

base::Status updateSelf(const Sources& from, const netwire::Build& b, std::string_view listKey,
                        const Settings& opts, const std::atomic<bool>* cancel) {
  auto reported = platform::selfExePath();
  if (!reported) return std::unexpected(reported.error());
  auto resolved = platform::realPath(*reported);
  if (!resolved) return std::unexpected(resolved.error());
  // Taken before anything changes, so a launcher that cannot restart as it was
  // started is never replaced.
  auto args = platform::keptArguments();
  if (!args) return std::unexpected(args.error());
  const std::string exe = *resolved;
  // Two launchers must not replace the same file at once, nor may one's start-up
  // sweep remove the other's download.
  auto lock = platform::lockFile(exe + std::string(names::kLockSuffix), false);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return base::Fail("another launcher is already updating this launcher");
  const std::string tmp = exe + std::string(names::kNewSuffix);
  (void)platform::removeFile(tmp);
  // The download goes on every way out but the one that puts it in place.
  base::ScopeExit discard([&] { (void)platform::removeFile(tmp); });

  const auto places = placesOf(from, b.URL);
  logLine("updating the launcher to build " + b.Build + " from " +
          netwire::ShownAddress(places.front().url));
  auto fetched = fetchVerified(places, tmp, b, opts, cancel);
  if (!fetched) return std::unexpected(fetched.error());
  if (!listKey.empty()) {
    if (auto st = trustsKey(*fetched, tmp, listKey); !st) return st;
  }
  // Made runnable, and later put in place, through the descriptor it was checked
  // through: nobody can swap the file in between.
  if (auto st = platform::setMode(*fetched, tmp, 0755); !st) return st;
  const std::string old = exe + std::string(names::kOldSuffix);
  (void)platform::removeFile(old);
  // The previous launcher becomes ".old" as a second name, so that a launcher
  // stands at `exe` at every moment, power cuts included; only a file system
  // without hard links moves it aside first.
  const bool linked = platform::linkFile(exe, old).has_value();
  if (!linked) {
    if (auto st = platform::renameFile(exe, old); !st)
      return std::unexpected(Error::wrap("could not move the old launcher aside: %w", st.error()));
  }
  if (auto st = platform::publishFd(*fetched, tmp, exe); !st) {
    if (linked) {
      (void)platform::removeFile(old);
    } else {
      (void)platform::renameFile(old, exe);
    }
    return std::unexpected(Error::wrap("could not put the new launcher in place: %w", st.error()));
  }
  discard.release();
  // The swap is done: the new launcher's start-up sweep may run at once. A file
  // still open for writing could not be started ("text file busy").
  (void)fetched->close(exe);
  lock->reset();
  logLine("updated the launcher to build " + b.Build + "; restarting it");
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args->begin(), args->end());
  if (auto st = platform::startProcess(exe, argv, platform::dirName(exe)); !st) {
    return std::unexpected(
        Error::wrap("the new launcher is installed but would not start: %w", st.error()));
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace launcher
