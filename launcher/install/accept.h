#pragma once
// The one acceptance of a manifest, whichever way it came: fetched, a 304 that
// stands for the kept copy, or the kept copy shown at start. The launcher trusts
// a succession of keys: the first signs today, each later one is a successor the
// maker keeps offline. A manifest signed by a later key retires every key before
// it for good, and its stamp becomes the rollback floor whatever it says, so a
// leaked key or a stamp signed far ahead can be recovered from.

#include <cstdint>
#include <expected>
#include <string_view>

#include "launcher/state/state.h"
#include "base/error.h"
#include "netwire/update/manifest.h"

namespace launcher {

struct Accepted {
  netwire::Manifest manifest;
  size_t signer = 0;     // position in the key list of the key that signed it
  std::string key;       // that key, as lowercase hex
  bool expired = false;  // its `expires` lies behind the clock: listed, never installed from
};

struct Refused {
  enum class Why {
    badKey,       // the launcher's own key list is not one
    unreachable,  // no whole answer came (connection, TLS, a time-out, a body cut short)
    answered,     // the server answered, but not with the file (a status, a refused redirect)
    signature,    // signed by none of the launcher's keys
    retired,      // signed by a key retired for good
    unreadable,   // signed, but not a manifest this launcher reads
    noStamp,      // a floor exists, and the manifest has no valid stamp to hold it to
    future,       // stamped more than a day after the answer's date
    rollback,     // older than the floor of its key
  } why;
  base::Error error;
  // True when a cache that holds an older file, or one file of the pair older
  // than the other, can be the cause: the server is worth asking again.
  bool mayBeStale() const {
    return why == Why::signature || why == Why::retired || why == Why::rollback || why == Why::noStamp;
  }
  // True when the list was refused for the key that signed it: a launcher that
  // trusts other keys may be what the player needs.
  bool byKey() const { return why == Why::signature || why == Why::retired; }
};

// How far ahead of the answer's date a manifest's stamp may lie: clocks differ,
// a day does not.
inline constexpr int64_t kFutureSlack = 24 * 3600;

// Checks `raw` and its signature `sig` against `keys` (one or more public keys of
// 64 hex digits, separated by commas, in order of succession), the retired keys
// and the rollback floor of `st`; decodes the manifest and checks its schema and
// stamp; and says whether it has expired at `now` (seconds since the epoch).
// `dated` is the time the answer was sent (the server's Date, else the player's
// clock), or -1 for a copy accepted before. Changes nothing. Texts: "bad public
// key", "the update manifest is not signed by this launcher's key", "the update
// manifest is signed by a retired key", those of the decoding, "the update
// manifest has no valid generation stamp" (once a floor exists), "the update
// manifest is dated STAMP, in the future" (more than kFutureSlack after `dated`),
// and the rollback guard's "the server offered an update older than one already
// seen (%s < %s)", which applies only within the key that set the floor.
std::expected<Accepted, Refused> acceptManifest(std::string_view raw, std::string_view sig,
                                                std::string_view keys, const launcherState& st,
                                                int64_t now, int64_t dated);

// Records the acceptance of `a` in `st`: a newer stamp of the floor's key raises
// the floor; a later key's stamp becomes the floor with that key, and every key
// before it is retired. Only a valid stamp becomes a floor. Returns true iff `st`
// changed.
bool recordAccepted(launcherState& st, const Accepted& a, std::string_view keys);

// Returns true iff `a` is the very manifest whose acceptance `st` records last:
// its stamp is the floor and its key the floor's.
bool isFloor(const launcherState& st, const Accepted& a, std::string_view keys);

}  // namespace launcher
