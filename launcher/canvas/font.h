#pragma once
// The built-in font: the file linked into the program, and what is read of it
// once, on the first use of any of these (or of face()).

#include <string_view>

namespace launcher {

// The font file's bytes.
std::string_view builtinFontFile();
// The font's ascent in ems: cairo places the baseline that far below the top of
// the line box when metric hinting is off.
double builtinAscent();
// True iff the font has a glyph for the character `cp`.
bool builtinHas(char32_t cp);

}  // namespace launcher
