/*
 * Asks fontconfig to list the installed fonts that match a pattern, and answers whether there is
 * at least one.
 */
#include "tests/support/fonts.h"

#include <fontconfig/fontconfig.h>

namespace testing_support {

bool installedFontDraws(std::u32string_view chars, bool colour) {
  FcCharSet* cs = FcCharSetCreate();
  for (char32_t c : chars) FcCharSetAddChar(cs, c);
  FcPattern* p = FcPatternCreate();
  // The characters go in as one set, so a single font must cover them all.
  FcPatternAddCharSet(p, FC_CHARSET, cs);
  if (colour) FcPatternAddBool(p, FC_COLOR, FcTrue);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, p, os);
  const bool found = fonts && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(os);
  FcPatternDestroy(p);
  FcCharSetDestroy(cs);
  return found;
}

}  // namespace testing_support
