/*
 * Judges a finished file by its digest and turns download failures into the text a player sees.
 * The kind that checkBuild puts in a failure is what shownFailure later switches on, to prefix the
 * error, replace it or pass it through. Nothing here reads the file or keeps state: the caller
 * hashes first.
 */
#include "launcher/net/failure.h"

#include "base/text.h"
#include "netwire/build/buildid.h"

namespace launcher {

using base::Error;
using Kind = DownloadFailure::Kind;

// The kind `cancelled` makes keepsBytes() true, so the partial file still counts as usable.
DownloadFailure pausedDownload() {
  return DownloadFailure{Kind::cancelled, Error("the download was paused", Error::Code::stopped)};
}

std::optional<DownloadFailure> checkBuild(const std::string& digest, const Expected& want) {
  if (!base::EqualFoldASCII(digest, want.sha256)) {
    return DownloadFailure{Kind::wrongDigest,
                           Error("the download does not match what the signed manifest describes")};
  }
  // The id is derived from the digest, so this compares the manifest's two values with each other
  // without reading the file again.
  const std::string id = netwire::BuildIDOfDigest(digest);
  bool matches = true;
  switch (want.id) {
    case Expected::Id::exactUnlessEmpty: matches = want.build.empty() || id == want.build; break;
    case Expected::Id::ignoringCase: matches = base::EqualFoldASCII(id, want.build); break;
    case Expected::Id::none: break;
  }
  if (!matches) return DownloadFailure{Kind::wrongBuild, Error("the file's build id is " + id)};
  return std::nullopt;
}

Error shownFailure(const DownloadFailure& f, Downloading what) {
  switch (f.kind) {
    case Kind::noResponse:
    case Kind::badStatus: return Error::wrap("download failed: %w", f.error);
    case Kind::interrupted: return Error::wrap("download interrupted: %w", f.error);
    // The self-update names a failed write as a broken download; the install
    // passes the disk's own text on.
    case Kind::writeFailed:
      return what == Downloading::launcher ? Error::wrap("download interrupted: %w", f.error)
                                           : f.error;
    // Replaces checkBuild's text, so the id found in the file is not shown.
    case Kind::wrongBuild:
      return Error(what == Downloading::launcher
                       ? "the download is not the launcher the manifest names"
                       : "the download is not the build the manifest names");
    // Named one by one, without a default, so that compiler warnings can point out a kind added
    // later.
    case Kind::tooLarge:
    case Kind::noRanges:
    case Kind::openFailed:
    case Kind::hookFailed:
    case Kind::closeFailed:
    case Kind::wrongDigest:
    case Kind::cancelled: break;
  }
  return f.error;
}

}  // namespace launcher
