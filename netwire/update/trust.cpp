#include "netwire/update/trust.h"

#include <algorithm>

#include "base/hex.h"
#include "base/text.h"
#include "netwire/update/verify.h"

namespace netwire {

using base::Error;

namespace {

std::unexpected<Refused> refuse(Refused::Why why, Error e) {
  return std::unexpected(Refused{why, std::move(e)});
}

}  // namespace

base::Result<KeyList> KeyList::Parse(std::string_view hexList) {
  auto raw = ParseKeyList(hexList);
  if (!raw) return std::unexpected(raw.error());
  KeyList list;
  for (auto& k : *raw) {
    list.hex_.push_back(base::ToHex(k));
    list.raw_.push_back(std::move(k));
  }
  return list;
}

std::optional<size_t> KeyList::find(std::string_view hex) const {
  for (size_t i = 0; i < hex_.size(); ++i) {
    if (base::EqualFoldASCII(hex_[i], hex)) return i;
  }
  return std::nullopt;
}

Trust::Trust(const KeyList& keys, TrustState state, int64_t now)
    : keys_(keys), state_(std::move(state)), now_(now) {}

int64_t Trust::floorPosition() const {
  if (state_.floorKey.empty()) return 0;
  auto at = keys_.find(state_.floorKey);
  return at ? static_cast<int64_t>(*at) : -1;
}

bool Trust::isRetired(std::string_view hex) const {
  return std::ranges::any_of(state_.retired,
                             [&](const std::string& r) { return base::EqualFoldASCII(r, hex); });
}

std::expected<Accepted, Refused> Trust::Accept(std::string_view raw, std::string_view sig,
                                               int64_t dated) const {
  if (keys_.empty()) return refuse(Refused::Why::badKey, Error("bad public key"));
  // Every key is tried: the signature names none, and a retired one must be told
  // apart from a stranger.
  std::optional<size_t> signer;
  for (size_t i = 0; i < keys_.size() && !signer; ++i) {
    if (VerifyEd25519(raw, sig, keys_.raw(i))) signer = i;
  }
  if (!signer)
    return refuse(Refused::Why::signature,
                  Error("the update manifest is not signed by this launcher's key"));
  // A key before the floor's was retired when the floor's key was first accepted.
  const int64_t floor = floorPosition();
  if (isRetired(keys_.hex(*signer)) || static_cast<int64_t>(*signer) < floor) {
    return refuse(Refused::Why::retired, Error("the update manifest is signed by a retired key"));
  }
  auto m = DecodeSignedManifest(raw);
  if (!m) return refuse(Refused::Why::unreadable, m.error());
  // Once a floor exists, a manifest without a stamp could be any old one replayed.
  const std::string& gen = m->Generated;
  const auto stamp = base::Stamp::Parse(gen);
  const auto floorAt = base::Stamp::Parse(state_.floor);
  if (floorAt && !stamp)
    return refuse(Refused::Why::noStamp,
                  Error("the update manifest has no valid generation stamp"));
  // A stamp signed far ahead would become a floor that refuses every honest
  // release until then.
  if (stamp && dated >= 0 && stamp->seconds > dated + kFutureSlack) {
    return refuse(Refused::Why::future,
                  Error("the update manifest is dated " + gen + ", in the future"));
  }
  // Within the floor's key, stamps only move forward; a later key starts afresh.
  if (static_cast<int64_t>(*signer) == floor && floorAt && stamp && *stamp < *floorAt) {
    return refuse(Refused::Why::rollback,
                  Error("the server offered an update older than one already seen (" + gen + " < " +
                        state_.floor + ")"));
  }
  const bool expired = base::ExpiredAt(m->Expires, now_);
  return Accepted{std::move(*m), *signer, keys_.hex(*signer), expired};
}

std::vector<std::string> Trust::Record(const Accepted& a) {
  if (a.signer >= keys_.size()) return {};
  const bool named = keys_.size() > 1;
  const auto stamp = base::Stamp::Parse(a.manifest.Generated);
  if (static_cast<int64_t>(a.signer) == floorPosition()) {
    if (named && state_.floorKey.empty()) state_.floorKey = keys_.hex(a.signer);
    const auto floorAt = base::Stamp::Parse(state_.floor);
    if (stamp && (!floorAt || *stamp > *floorAt)) state_.floor = a.manifest.Generated;
    return {};
  }
  // A later key of the succession: its stamp is the floor whatever it says, and
  // the keys before it are retired for good.
  state_.floor = stamp ? a.manifest.Generated : "";
  state_.floorKey = named ? keys_.hex(a.signer) : "";
  std::vector<std::string> retiredNow;
  for (size_t i = 0; i < a.signer; ++i) {
    if (!isRetired(keys_.hex(i))) {
      state_.retired.push_back(keys_.hex(i));
      retiredNow.push_back(keys_.hex(i));
    }
  }
  return retiredNow;
}

bool Trust::IsFloor(const Accepted& a) const {
  return a.manifest.Generated == state_.floor && floorPosition() == static_cast<int64_t>(a.signer);
}

}  // namespace netwire
