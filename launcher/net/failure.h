#pragma once
// What a finished file must turn out to be, how a download failed, and what the
// player is told: the one check of a finished file and the one wording of a
// failed download.

#include <optional>
#include <string>

#include "base/error.h"

namespace launcher {

// What a finished file (a download, a rebuilt build) must turn out to be.
struct Expected {
  // Its SHA-256 as hex digits, compared ignoring case; empty never matches.
  std::string sha256;
  // Its build id, compared as `id` says.
  std::string build;
  enum class Id {
    exactUnlessEmpty,  // a game build: exactly, and not at all when the manifest names none
    ignoringCase,      // the launcher: ignoring case; an empty one never matches
    none,              // a patch, which has no build id
  } id = Id::exactUnlessEmpty;
};

// How a download failed; each caller words it in its own way.
struct DownloadFailure {
  enum class Kind {
    noResponse,   // the client's error
    badStatus,    // "server said CODE REASON"
    openFailed,   // creating the file, unchanged
    hookFailed,   // the error of a hook, unchanged
    interrupted,  // reading the body, the client's error
    writeFailed,  // writing the file, unchanged
    closeFailed,  // flushing or closing the file, unchanged
    wrongDigest,  // the SHA-256 differs (the error says so)
    wrongBuild,   // the build id differs or could not be read (the error says so)
    cancelled,    // the caller asked the transfer to stop
    tooLarge,     // more bytes came than the signed size ("the download is larger than ...")
    noRanges,     // asked for a part of the file, the place sent the whole file (a repair's)
  };
  Kind kind;
  base::Error error;
  // The bytes on disk still belong to the file asked for: the failure was in the
  // transfer (no answer, a cut or a stall, any status) or the disk filled up
  // (what was written before is the file's all the same), not in a check.
  bool keepsBytes() const {
    return kind == Kind::noResponse || kind == Kind::interrupted || kind == Kind::badStatus ||
           kind == Kind::cancelled || diskFull();
  }
  // The disk had no room for the next bytes.
  bool diskFull() const {
    return (kind == Kind::writeFailed || kind == Kind::closeFailed || kind == Kind::openFailed) &&
           error.is(base::Error::Code::noSpace);
  }
};

// The failure of a download that its caller paused: "the download was paused",
// Code::stopped, of the kind `cancelled`.
DownloadFailure pausedDownload();

// The one check of a finished file whose SHA-256 is `digest` (hex, as read back
// from the disk): nullopt when it is what `want` describes, else a wrongDigest or
// wrongBuild failure.
std::optional<DownloadFailure> checkBuild(const std::string& digest, const Expected& want);

// What a failed download is called, to the player: the game install and the
// self-update word most failures alike and differ where their own texts say so.
enum class Downloading { game, launcher };
base::Error shownFailure(const DownloadFailure& f, Downloading what);

}  // namespace launcher
