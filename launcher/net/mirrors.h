#pragma once
// Where the files of a release may be fetched: the places the signed manifest
// names (its mirrors) and the manifest's own address, tried in order, a place
// that failed earlier in this run last. No place is trusted: every file is
// checked against the signed manifest whatever place sent it, so a failing or
// lying place only costs a move to the next one. Nothing of the manifest's
// address goes to a mirror: a mirror's address is its own (one that names a
// user name or password is ignored), and requests carry no cookies.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "netwire/update/address.h"

namespace launcher {

// The places of one release: the manifest's address and the mirrors it lists.
struct Sources {
  // A release served from the manifest's own address alone: a manifest URL
  // stands for one wherever a release's places are asked for.
  Sources(std::string manifestURL);
  Sources(const char* manifestURL) : Sources(std::string(manifestURL)) {}
  // The mirrors `listed` that a launcher may use (netwire::UsableMirror: https
  // addresses, http ones too when the manifest itself came over http). Every
  // other one is ignored and logged, once a run.
  Sources(std::string manifestURL, const std::vector<std::string>& listed);

  std::string manifestURL;
  std::vector<std::string> mirrors;  // folders, each ending in "/"
};

// One place a file may be fetched from.
struct Place {
  std::string url;      // the file's address there
  bool mirror = false;  // a mirror of the list, else the server the list itself names
};

// Returns the absolute URL of a build's `u` against the manifest's address:
// the one rule of manifests, netwire::ResolveURL.
inline std::string resolveURL(std::string_view manifestURL, std::string_view u) {
  return netwire::ResolveURL(manifestURL, u);
}

// Returns the places of the file at `u` (a build's, patch's, block list's or
// launcher's address in the manifest), in the manifest's order: a relative `u`
// on each mirror, then resolved against the manifest's address (resolveURL); an
// absolute `u` as it is first, then, when it lies in the manifest's folder, at
// the same path on each mirror. Without mirrors this is exactly the one address
// resolveURL gives.
std::vector<Place> placesOf(const Sources& s, std::string_view u);

// Returns the places where the manifest itself may be asked for when its own
// address cannot be reached: the manifest's file name on each mirror.
std::vector<Place> manifestPlaces(const Sources& s);

// Returns how the log and the notice name the place of `url`: its host (with
// its port when one is given), without a user name and password; its shown
// form (netwire::ShownAddress) when it names no host.
std::string placeName(std::string_view url);

// How long a place is measured over before it may count as too slow.
inline constexpr std::chrono::milliseconds kSlowSpan = std::chrono::seconds(30);
// The floor of a place's rate while no rate of this run is known (bytes a
// second), and the share of the best rate seen in this run below which a place
// counts as too slow once one is.
inline constexpr int64_t kSlowFloor = 16 << 10, kSlowShare = 20;

// Notes a rate (bytes a second) that a transfer of this run achieved.
void noteRate(int64_t bytesPerSecond);

// The places of one file, asked one after another. Places whose host failed
// earlier in this run (in any transfer), or in an earlier run within
// kFailedHostSeconds, come last, in the order they failed.
class Failover {
 public:
  // `clock` dates the failures and says which of earlier runs still count.
  explicit Failover(std::vector<Place> places, const base::Clock& clock = base::SystemClock());

  // The place to ask now.
  const Place& current() const { return places_[at_]; }
  // Every place, in the order they are asked.
  const std::vector<Place>& order() const { return places_; }

  // How the current place failed.
  enum class Fault {
    failed,     // no answer, a status, a cut or a stall: asked again in a later round
    wrongFile,  // it sent something other than the file: this file is asked of it no more
    slow,       // it delivered far slower than needed (slowFloor): its bytes stay
  };

  // The current place failed, for `reason` (a few words for the notice) with
  // `error` (the whole text, for the log): its host goes last for the rest of
  // the run (and for kFailedHostSeconds in later runs) and, when it sent a
  // wrong file, this file is asked of it no more. Moves to the next place of
  // this round and returns the note that says so, "mirror A failed (REASON);
  // continuing from B" ("server A" when A is no mirror); the log hears "mirror
  // A failed (REASON): ERROR; continuing from B". nullopt when no place is left
  // in this round.
  std::optional<std::string> failed(std::string_view reason, const base::Error& error,
                                    Fault fault = Fault::failed);

  // Starts another round at the first place not dropped; false when every
  // place is dropped.
  bool again();

  // The fewest bytes a second the current place must deliver, over each
  // kSlowSpan, to be kept asked: 1/kSlowShare of the best rate of this run
  // (kSlowFloor while none is known), when another place is left that has not
  // failed in this download; 0 (no floor) otherwise, so that the only place
  // that serves goes on however slowly.
  int64_t slowFloor() const;

 private:
  std::vector<Place> places_;
  std::vector<bool> dropped_, failedHere_;
  size_t at_ = 0;
  const base::Clock& clock_;
};

// Notes that the place at `url` failed, as Failover::failed does (dated by
// `clock`), for places asked otherwise than one after another.
void noteFailedPlace(std::string_view url, const base::Clock& clock);

// Forgets which hosts failed (in this run and in earlier ones) and the rates
// seen: a new run, as far as places go. Tests start each case so.
void forgetFailedPlaces();

}  // namespace launcher
