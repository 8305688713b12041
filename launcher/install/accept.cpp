#include "launcher/install/accept.h"

#include <algorithm>
#include <vector>

#include "base/hex.h"
#include "base/stamp.h"
#include "base/text.h"
#include "netwire/update/verify.h"

namespace launcher {

using base::Error;

namespace {

// The list's keys as lowercase hex, the form the state file keeps; empty when
// the list is not one.
std::vector<std::string> hexKeys(std::string_view keys) {
  std::vector<std::string> out;
  if (auto raw = netwire::ParseKeyList(keys)) {
    for (const auto& k : *raw) out.push_back(base::ToHex(k));
  }
  return out;
}

bool retired(const launcherState& st, std::string_view hex) {
  return std::ranges::any_of(st.Retired,
                             [&](const std::string& r) { return base::EqualFoldASCII(r, hex); });
}

// The position in `keys` of the key that set the floor: 0 when the state names
// none (only the first key ever set one), -1 when it names a key this launcher no
// longer lists, which can only be an earlier one.
int64_t floorPosition(const launcherState& st, const std::vector<std::string>& keys) {
  if (st.ManifestKey.empty()) return 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (base::EqualFoldASCII(keys[i], st.ManifestKey)) return static_cast<int64_t>(i);
  }
  return -1;
}

std::unexpected<Refused> refuse(Refused::Why why, Error e) {
  return std::unexpected(Refused{why, std::move(e)});
}

// The floor's stamp; nullopt when there is none. A floor that is no stamp at all
// (written before stamps were checked) holds nothing back: it cannot be compared
// with one, and keeping it would refuse every real stamp for good.
std::optional<base::Stamp> floorStamp(const launcherState& st) { return base::Stamp::Parse(st.LastManifest); }

}  // namespace

std::expected<Accepted, Refused> acceptManifest(std::string_view raw, std::string_view sig,
                                                std::string_view keys, const launcherState& st,
                                                int64_t now, int64_t dated) {
  auto list = netwire::ParseKeyList(keys);
  if (!list) return refuse(Refused::Why::badKey, list.error());
  const auto hex = hexKeys(keys);
  // Every key is tried: the signature names none, and a retired one must be told
  // apart from a stranger.
  std::optional<size_t> signer;
  for (size_t i = 0; i < list->size() && !signer; ++i) {
    if (netwire::VerifyEd25519(raw, sig, (*list)[i])) signer = i;
  }
  if (!signer)
    return refuse(Refused::Why::signature,
                  Error("the update manifest is not signed by this launcher's key"));
  // A key before the floor's was retired when the floor's key was first accepted.
  const int64_t floor = floorPosition(st, hex);
  if (retired(st, hex[*signer]) || static_cast<int64_t>(*signer) < floor) {
    return refuse(Refused::Why::retired, Error("the update manifest is signed by a retired key"));
  }
  auto m = netwire::DecodeSignedManifest(raw);
  if (!m) return refuse(Refused::Why::unreadable, m.error());
  // Once a floor exists, a manifest without a stamp could be any old one replayed.
  const std::string& gen = m->Generated;
  const auto stamp = base::Stamp::Parse(gen);
  const auto floorAt = floorStamp(st);
  if (floorAt && !stamp) {
    return refuse(Refused::Why::noStamp, Error("the update manifest has no valid generation stamp"));
  }
  // A stamp signed far ahead would become a floor that refuses every honest
  // release until then.
  if (stamp && dated >= 0 && stamp->seconds > dated + kFutureSlack) {
    return refuse(Refused::Why::future, Error("the update manifest is dated " + gen + ", in the future"));
  }
  // Within the floor's key, stamps only move forward; a later key starts afresh.
  if (static_cast<int64_t>(*signer) == floor && floorAt && stamp && *stamp < *floorAt) {
    return refuse(Refused::Why::rollback,
                  Error("the server offered an update older than one already seen (" + gen + " < " +
                        st.LastManifest + ")"));
  }
  const bool expired = base::ExpiredAt(m->Expires, now);
  return Accepted{std::move(*m), *signer, hex[*signer], expired};
}

bool recordAccepted(launcherState& st, const Accepted& a, std::string_view keys) {
  const auto hex = hexKeys(keys);
  if (a.signer >= hex.size()) return false;
  // A succession names the floor's key, so that a launcher built later with
  // another list still knows whose stamp the floor is; a launcher built with
  // one key names none and writes the file it always wrote.
  const bool named = hex.size() > 1;
  const std::string& gen = a.manifest.Generated;
  const auto stamp = base::Stamp::Parse(gen);
  if (static_cast<int64_t>(a.signer) == floorPosition(st, hex)) {
    bool changed = false;
    if (named && st.ManifestKey.empty()) {
      st.ManifestKey = hex[a.signer];
      changed = true;
    }
    const auto floorAt = floorStamp(st);
    if (stamp && (!floorAt || *stamp > *floorAt)) {
      st.LastManifest = gen;
      changed = true;
    }
    return changed;
  }
  // A later key of the succession: its stamp is the floor whatever it says, and
  // the keys before it are retired for good.
  st.LastManifest = stamp ? gen : "";
  st.ManifestKey = named ? hex[a.signer] : "";
  for (size_t i = 0; i < a.signer; ++i) {
    if (!retired(st, hex[i])) st.Retired.push_back(hex[i]);
  }
  return true;
}

bool isFloor(const launcherState& st, const Accepted& a, std::string_view keys) {
  return a.manifest.Generated == st.LastManifest &&
         floorPosition(st, hexKeys(keys)) == static_cast<int64_t>(a.signer);
}

}  // namespace launcher
