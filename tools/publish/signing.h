#pragma once
// Signing a manifest as launchers will judge it: only stamps launchers can hold
// the maker to, no key change by mistake, and no launcher build on offer that
// would refuse the very key that signs the list.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "netwire/update/manifest.h"

namespace publish {

// How a manifest is to be signed.
struct Signing {
  std::string keyFile;  // the publisher's private key (PEM)
  // A manifest signed by another key is replaced on purpose: every launcher that
  // knows the new key retires the old one for good, and the stamp of the
  // replaced manifest is not compared (this is how a stamp signed far ahead is
  // recovered from).
  bool newKey = false;
  // A launcher build that would not trust the signing key may be listed.
  bool force = false;
};

// Refuses, in one line that names it, a stamp that launchers would mishandle:
// none at all (a copy replayed later would pass every rollback guard), one not of
// the form 2026-12-15T03:04:05Z, or one more than a day ahead of this machine's
// clock (players would refuse every correctly stamped release until then) unless
// `allowFuture`. `verb` says what is refused ("publish", "sign").
base::Status checkStamp(std::string_view generated, bool allowFuture, std::string_view verb);

// Tells whether signing the manifest at `path` (which may not exist yet) with
// the public key `pub` (hex) changes the key that signed the one there: its
// signature verifies with `pub`, or the record of its signer beside it names
// `pub`, or neither. A key change is refused in one line unless `s.newKey`; with
// it a warning goes to standard error. `replacedAsSigned` says that the manifest
// there is the one its signature was made over (so a signature that verifies with
// no record of another key is still another key); otherwise, without a record,
// nothing can be told and nothing is refused. Returns true iff the key changes;
// a signature there that cannot be read (other than by being missing) fails
// with the reading's error.
base::Result<bool> checkKeyChange(const Signing& s, const std::string& pub, const std::string& path,
                                  bool replacedAsSigned, std::string_view verb);

// Refuses, in one line that names it, a launcher build of `launchers` (where it
// is listed, and its file) that does not trust `pub`, or says nothing of the keys
// it trusts, unless `force`: players who took it would refuse every later list.
base::Status checkLaunchers(const std::vector<std::pair<std::string, std::string>>& launchers,
                            const std::string& pub, bool force, std::string_view verb);

// The launcher builds that manifest `m` in folder `dir` lists by an address
// inside it, with where each is listed.
std::vector<std::pair<std::string, std::string>> launchersOf(const netwire::Manifest& m,
                                                             const std::string& dir);

// Signs `m` with `keyFile`, checks the pair as launchers will, and unless `dryRun`
// writes DIR/manifest.json, its signature and the record of its signer (each
// durably, through a temporary file and a rename), calling `beforeWriting` first.
// Refuses, in one line that says `verb`, a manifest longer than launchers read.
// Returns the manifest's bytes.
base::Result<std::string> writeSigned(const std::string& keyFile, const std::string& dir,
                                      const netwire::Manifest& m, bool dryRun,
                                      const std::function<void()>& beforeWriting,
                                      std::string_view verb);

// Writes the signature of the manifest file at `path` (PATH.sig) and the record
// of its signer, after checking its stamp, its length, the key change and its
// launchers.
base::Status signManifest(const Signing& s, const std::string& path, bool allowFuture);

}  // namespace publish
