#pragma once
// Mirrors: other places that serve the files of a release, named by its signed
// manifest. A mirror needs no trust, since every byte a launcher takes from one
// is checked against the signed manifest; what must hold is that its address
// leads nowhere a launcher would not go and carries nothing secret. The
// publisher that lists mirrors and the launcher that uses them judge an address
// by this one rule.

#include <string>
#include <string_view>

#include "base/error.h"

namespace netwire {

// Returns the mirror address `url` as a folder (ending in "/") that the
// manifest's relative addresses are appended to, or why it cannot be one: "it
// is not an http or https address" (the scheme in lower case), "it names no
// host", "it names a user name or password" (a secret in a public list, and one
// that would go to every place it redirects to), "it has a query or a fragment"
// (nothing could be appended to it), "it holds blanks or control characters",
// or why Address::Parse refuses it.
base::Result<std::string> MirrorBase(std::string_view url);

// Returns the folder (MirrorBase) of the mirror `url` when a launcher that
// fetched the manifest from `manifestURL` uses it: an https mirror always, an
// http one only when the manifest came over http too ("it is not https, and the
// update list came over https"), since a list fetched in private must not send
// the player's requests into the clear.
base::Result<std::string> UsableMirror(std::string_view url, std::string_view manifestURL);

// True iff the mirror whose folder is `base` (MirrorBase) is plain http, which
// launchers use only for a manifest that came over http.
bool PlainMirror(std::string_view base);

// Returns the address of the file at the relative address `rel` of a manifest
// (RelativeReference: one leading "/" dropped) on the mirror whose folder is
// `base` (MirrorBase).
std::string OnMirror(std::string_view base, std::string_view rel);

}  // namespace netwire
