#pragma once
// Whether players' fonts can draw a release's texts: the launcher draws each
// character with its built-in font or, failing that, any font of the player's
// desktop. A character that no font installed here draws is likely to show as a
// box on players' screens too.

#include <string>
#include <vector>

#include "netwire/update/manifest.h"

namespace publish {

// For each text of the builds that `m` lists for players (its version, stage,
// short text, notes, section headings and section lines) that holds a character
// no font installed here draws, one line naming the build and the field and up
// to four such characters: "build 1.2 (builds), notes: no font installed here
// draws U+E000". Printable ASCII never counts (the launcher's own font draws it),
// nor do control and invisible characters.
std::vector<std::string> undrawnTexts(const netwire::Manifest& m);

}  // namespace publish
