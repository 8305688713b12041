// Links the built-in font (JetBrains Mono Bold) into the program's read-only data,
// and reads it once.

#include "launcher/canvas/font.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/canvas/canvas.h"

#ifndef AMBREVAST_FONT_FILE
#error "AMBREVAST_FONT_FILE must name the font to embed"
#endif

// The font file's bytes are placed in the executable between two labels, and builtinFontFile()
// views them in place. The first call to builtin() opens that memory with FreeType and keeps three
// results: the cairo face, the ascent in ems and a table of mapped characters. The accessors at
// the end read that one shared record, so any of them may be called first. A failed load ends the
// process, so callers never get a half-filled record.
__asm__(
    ".section .rodata\n"
    ".global ambrevast_font\n"
    ".global ambrevast_font_end\n"
    ".balign 16\n"
    "ambrevast_font:\n"
    ".incbin \"" AMBREVAST_FONT_FILE
    "\"\n"
    "ambrevast_font_end:\n"
    ".byte 0\n"
    ".previous\n");

// C linkage keeps these names unmangled, so they match the assembly labels.
extern "C" const unsigned char ambrevast_font[];
extern "C" const unsigned char ambrevast_font_end[];

namespace launcher {
namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  // Flushed by hand because _Exit runs no exit handlers or static destructors.
  std::fflush(stderr);
  std::_Exit(1);
}

struct Builtin {
  cairo_font_face_t* face = nullptr;
  double ascent = 0;
  std::vector<bool> has;  // by character: the font maps it to a glyph
};

const Builtin& builtin() {
  static Builtin font;
  static std::once_flag once;
  std::call_once(once, [] {
    // Neither lib nor ft is released: the cairo face goes on using ft for as long as the process
    // runs.
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) fatal("the font library could not start");
    FT_Face ft;
    const std::string_view file = builtinFontFile();
    if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(file.data()),
                           static_cast<FT_Long>(file.size()), 0, &ft) != 0) {
      fatal("the built-in font cannot be parsed");
    }
    if (ft->units_per_EM == 0) fatal("the built-in font cannot be used");
    // An ascender of 1020 on a 1000-unit em would give 1.02.
    font.ascent = static_cast<double>(ft->ascender) / ft->units_per_EM;
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(ft, &glyph); glyph != 0;
         c = FT_Get_Next_Char(ft, c, &glyph)) {
      // Characters come in ascending order, so the table grows to the highest one mapped; 'A' (65)
      // needs 66 entries.
      if (c >= font.has.size()) font.has.resize(c + 1);
      font.has[c] = true;
    }
    font.face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    if (cairo_font_face_status(font.face) != CAIRO_STATUS_SUCCESS)
      fatal("the built-in font cannot be used");
  });
  return font;
}

}  // namespace

std::string_view builtinFontFile() {
  return {reinterpret_cast<const char*>(ambrevast_font),
          static_cast<size_t>(ambrevast_font_end - ambrevast_font)};
}

double builtinAscent() { return builtin().ascent; }

bool builtinHas(char32_t cp) {
  const std::vector<bool>& has = builtin().has;
  return cp < has.size() && has[cp];
}

cairo_font_face_t* face() { return builtin().face; }

}  // namespace launcher
