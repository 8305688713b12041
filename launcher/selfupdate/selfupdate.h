#pragma once
// Replacing the running launcher with the launcher build the signed manifest offers:
// download beside it as ".new", verify, swap by renames (the previous one stays as
// ".old" until the next start sweeps it), restart with the same arguments.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "launcher/install/install.h"
#include "launcher/net/mirrors.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace launcher {

// Returns the manifest's Linux launcher build and true when it is offered with a
// build id and URL and differs (ignoring case) from `mine`; else an empty build and
// false. `mine` gives the running launcher's id and is asked only when needed.
std::pair<netwire::Build, bool> selfNeedsUpdate(const netwire::Manifest* m,
                                                const std::function<std::string()>& mine = {});

// Downloads the launcher build from `places` (in turn, as a game build is) into
// `path` (made afresh, mode 0600, never through a link) while hashing it, taking
// no more than the signed size, and checks the SHA-256 and the build id against
// `b` (both ignoring case). A stalled transfer or a busy server is tried again as
// for a game install (`opts`). Returns the checked file, open. Leaves whatever it
// wrote at `path` on failure; the caller removes it.
base::Result<platform::Fd> fetchVerified(const std::vector<Place>& places, const std::string& path,
                                         const netwire::Build& b, const Settings& opts,
                                         const std::atomic<bool>* cancel = nullptr);

// Returns an error saying that the package manager updates this launcher when
// the directory of the running launcher (links resolved) is not writable: a
// self-update there could never move the old file aside.
base::Status selfReplaceable();

// Returns an error unless the launcher build open as `fd` (named `path`) trusts
// `listKey` (hex), the key that signed the list offering it: "the offered
// launcher does not trust this update list's key; it was not installed". A
// launcher that would refuse every list its player can get would lock the player
// out for good.
base::Status trustsKey(const platform::Fd& fd, const std::string& path, std::string_view listKey);

// Replaces the running launcher by `b` (from the places of `from`), offered by
// a list signed with `listKey` (hex; the new launcher must trust it, see
// trustsKey; empty: not checked), and starts it with this process's arguments;
// on success the process ends with status 0 and this never returns. Holds the
// lock beside the executable (".lock") while it works; the download goes as
// `opts` says (stalls, retries, the speed cap) and stops within a second once
// `cancel` is true (nothing is replaced then); the path of the executable is
// never without a launcher, except on a file system without hard links.
base::Status updateSelf(const Sources& from, const netwire::Build& b, std::string_view listKey,
                        const Settings& opts, const std::atomic<bool>* cancel = nullptr);

}  // namespace launcher
