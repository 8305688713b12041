#pragma once
// Whether a signed update list is to be trusted: one object that holds the keys
// a launcher trusts, what it remembers of the lists it accepted, and the time it
// judges by, and answers accept or refuse. A launcher trusts a succession of
// keys: the first signs today, each later one is a successor the maker keeps
// offline. A list signed by a later key retires every key before it for good,
// and its stamp becomes the rollback floor whatever it says, so a leaked key or
// a stamp signed far ahead can be recovered from.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/stamp.h"
#include "netwire/update/manifest.h"

namespace netwire {

// A succession of Ed25519 public keys, parsed once.
class KeyList {
 public:
  KeyList() = default;
  // Parses one or more keys of 64 hex digits (either case), separated by
  // commas, in order of succession; "bad public key" when any is not one.
  static base::Result<KeyList> Parse(std::string_view hexList);

  size_t size() const { return raw_.size(); }
  bool empty() const { return raw_.empty(); }
  // Key `i` as its 32 bytes, and as 64 lowercase hex digits.
  const std::string& raw(size_t i) const { return raw_[i]; }
  const std::string& hex(size_t i) const { return hex_[i]; }
  // The position of the key `hex` (either case); nullopt when it is not listed.
  std::optional<size_t> find(std::string_view hex) const;

 private:
  std::vector<std::string> raw_, hex_;
};

// What a launcher remembers of the lists it accepted.
struct TrustState {
  // The stamp of the newest list accepted from `floorKey` (empty: none yet), and
  // that key (hex; empty: the first key of the launcher's list).
  std::string floor, floorKey;
  // Keys (hex) retired for good.
  std::vector<std::string> retired;
  bool operator==(const TrustState&) const = default;
};

struct Accepted {
  Manifest manifest;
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
    return why == Why::signature || why == Why::retired || why == Why::rollback ||
           why == Why::noStamp;
  }
  // True when the list was refused for the key that signed it: a launcher that
  // trusts other keys may be what the player needs.
  bool byKey() const { return why == Why::signature || why == Why::retired; }
};

// How far ahead of the answer's date a manifest's stamp may lie: clocks differ,
// a day does not.
inline constexpr int64_t kFutureSlack = 24 * 3600;

class Trust {
 public:
  // Judges lists by `keys`, what `state` remembers, and the time `now` (seconds
  // since the epoch) for expiry.
  Trust(const KeyList& keys, TrustState state, int64_t now);

  // Checks `raw` and its signature `sig` against the keys, the retired keys and
  // the rollback floor of the key that set it; decodes the manifest and checks
  // its schema and stamp; and says whether it has expired. `dated` is the time
  // the list is judged at (the player's clock: no server's Date), or -1 for
  // a copy accepted before. Changes nothing. Texts: "bad public key", "the update
  // manifest is not signed by this launcher's key", "the update manifest is
  // signed by a retired key", those of the decoding, "the update manifest has no
  // valid generation stamp" (once a floor exists), "the update manifest is dated
  // STAMP, in the future" (more than kFutureSlack after `dated`), and the
  // rollback guard's "the server offered an update older than one already seen
  // (%s < %s)". A floor that is no stamp (written before stamps were checked)
  // holds nothing back.
  std::expected<Accepted, Refused> Accept(std::string_view raw, std::string_view sig,
                                          int64_t dated) const;

  // Records the acceptance of `a`: a newer stamp of the floor's key raises the
  // floor; a later key's stamp becomes the floor with that key, and every key
  // before it is retired. Only a valid stamp becomes a floor. A succession names
  // the floor's key (a launcher built later with another list still knows whose
  // stamp it is); one key names none. Returns the keys it retired now.
  std::vector<std::string> Record(const Accepted& a);

  // Returns true iff `a` is the very list whose acceptance the state records
  // last: its stamp is the floor and its key the floor's.
  bool IsFloor(const Accepted& a) const;

  const TrustState& State() const { return state_; }

 private:
  // The position of the floor's key: 0 when the state names none (only the
  // first key ever set one), -1 when it names a key this list no longer holds,
  // which can only be an earlier one.
  int64_t floorPosition() const;
  bool isRetired(std::string_view hex) const;

  const KeyList& keys_;
  TrustState state_;
  int64_t now_;
};

}  // namespace netwire
