#pragma once
// Repairing a damaged installed build block by block: the installed file is
// copied into the part (a reflink where the file system can), only its damaged
// blocks are fetched (one request for each run of adjacent ones), and the whole
// file is then checked as a download is (SHA-256, build id) before the install
// publishes it in one rename.

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "launcher/install/install.h"
#include "launcher/store/paths.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace launcher {

struct Repair {
  enum class End {
    repaired,  // `file` is the checked build, open, ready to be published
    inPlace,   // `file` is the installed build, mended where it lies and checked
    fallBack,  // blocks cannot help (no block list, no ranges, no copy): download the whole build
    failed,    // `error` says why
    paused,    // a pause was asked for; nothing is kept
  } end = End::fallBack;
  std::optional<platform::Fd> file;
  std::optional<base::Error> error;
};

// Repairs the installed build `b` (the executable at `paths`) as above, reporting
// on `p`. While the version does not run (versionRunning), the fetched blocks
// are written straight into the installed file, each checked against the signed
// block list as it completes, and nothing else is read again: a cut repair
// leaves the file no more damaged than before (and changed, so that PLAY checks
// it first). While it runs, into its part file: the stage "verifying" with the bytes read while it
// looks for the damaged blocks, then "downloading" with the bytes to fetch, then
// "verifying". The blocks come from the places of `from`, the next one asked
// when one fails (a block that does not match the list counts as its failure);
// transfers cope with a bad connection as `opts` says. A part file
// it leaves is removed unless it is the repaired build.
Repair repairBuild(const Sources& from, const netwire::Build& b, const VersionPaths& paths,
                   progress& p, const Settings& opts);

}  // namespace launcher
