#pragma once
// What the fonts installed here draw, for tests that need a script's fonts.

#include <string_view>

namespace testing_support {

// True when one installed font has a glyph for every character of `chars`, in
// colour when `colour` (a colour emoji font).
bool installedFontDraws(std::u32string_view chars, bool colour = false);

}  // namespace testing_support
