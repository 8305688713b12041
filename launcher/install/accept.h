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
  bool expired = false;  // its `expires` lies behind the clock: listed, never installed from
};

struct Refused {
  enum class Why { badKey, signature, retired, unreadable, rollback } why;
  base::Error error;
  // True when a cache that holds an older file, or one file of the pair older
  // than the other, can be the cause: the server is worth asking again.
  bool mayBeStale() const {
    return why == Why::signature || why == Why::retired || why == Why::rollback;
  }
};

// Checks `raw` and its signature `sig` against `keys` (one or more public keys of
// 64 hex digits, separated by commas, in order of succession), the retired keys
// and the rollback floor of `st`; decodes the manifest and checks its schema; and
// says whether it has expired at `now` (seconds since the epoch). Changes nothing.
// Texts: "bad public key", "the update manifest is not signed by this launcher's
// key", "the update manifest is signed by a retired key", those of the decoding,
// and the rollback guard's "the server offered an update older than one already
// seen (%s < %s)", which applies only within the key that set the floor.
std::expected<Accepted, Refused> acceptManifest(std::string_view raw, std::string_view sig,
                                                std::string_view keys, const launcherState& st,
                                                int64_t now);

// Records the acceptance of `a` in `st`: a newer stamp of the floor's key raises
// the floor; a later key's stamp becomes the floor with that key, and every key
// before it is retired. Returns true iff `st` changed.
bool recordAccepted(launcherState& st, const Accepted& a, std::string_view keys);

// Returns true iff `a` is the very manifest whose acceptance `st` records last:
// its stamp is the floor and its key the floor's.
bool isFloor(const launcherState& st, const Accepted& a, std::string_view keys);

}  // namespace launcher
