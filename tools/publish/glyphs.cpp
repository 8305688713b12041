/*
 * Finds text in a manifest that the fonts on this machine cannot draw. The coverage of all
 * installed fonts is merged into one set, then each build's texts are decoded and tested against
 * it, and each failing field adds one line to the result. When fontconfig cannot start, the result
 * is empty, the same as when every text can be drawn.
 */
#include "tools/publish/glyphs.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/utf8.h"

namespace publish {
namespace {

// Every character that some font installed here covers, or nullptr when
// fontconfig cannot start.
std::unique_ptr<FcCharSet, void (*)(FcCharSet*)> installedCoverage() {
  std::unique_ptr<FcCharSet, void (*)(FcCharSet*)> all(nullptr, FcCharSetDestroy);
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return all;
  // An empty pattern matches every font, and the object set asks fontconfig for nothing but each
  // font's character set.
  FcPattern* any = FcPatternCreate();
  FcObjectSet* wanted = FcObjectSetBuild(FC_CHARSET, nullptr);
  FcFontSet* fonts = FcFontList(config, any, wanted);
  all.reset(FcCharSetCreate());
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcCharSet* cs = nullptr;
    // The set found here still belongs to the font's pattern, so it is merged and not freed; the
    // merge must come before FcFontSetDestroy.
    if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch)
      FcCharSetMerge(all.get(), cs, nullptr);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(wanted);
  FcPatternDestroy(any);
  FcConfigDestroy(config);
  return all;
}

// True for characters that are not drawn as glyphs: controls, and the
// invisible ones that only join, order or select the characters around them.
bool invisible(char32_t c) {
  // Both ends of each range count: U+200D, which joins emoji, lies within 0x200b to 0x200f and so
  // is never reported, whatever the fonts cover.
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || c == 0x34f || c == 0x61c ||
         (c >= 0x115f && c <= 0x1160) || (c >= 0x17b4 && c <= 0x17b5) ||
         (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0x3164 ||
         (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff || c == 0xffa0 ||
         (c >= 0xfff0 && c <= 0xfff8) || (c >= 0x1bca0 && c <= 0x1bca3) ||
         (c >= 0x1d173 && c <= 0x1d17a) || (c >= 0xe0000 && c <= 0xe0fff);
}

// The characters of `s` that `fonts` does not cover, as "U+XXXX" each, the
// first four of them; "" when it covers all.
std::string undrawn(std::string_view s, const FcCharSet* fonts) {
  std::string out;
  int found = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t c = 0;
    const size_t n = base::DecodeUTF8(s, i, c);
    // A length of 0 means nothing was decoded: stepping one byte keeps the loop moving, and the
    // next line skips that byte before c is looked at.
    i += n ? n : 1;
    if (n == 0 || (c >= 0x20 && c < 0x7f) || invisible(c) || FcCharSetHasChar(fonts, c)) continue;
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    if (out.find(name) != std::string::npos) continue;
    // A fifth name ends the scan, and the four already listed are returned with " ..." after them.
    if (++found > 4) return out + " ...";
    out += (out.empty() ? "" : " ") + std::string(name);
  }
  return out;
}

void checkList(const std::string& list, const std::vector<netwire::Build>& builds,
               const FcCharSet* fonts, std::vector<std::string>& out) {
  for (const netwire::Build& b : builds) {
    auto check = [&](const std::string& field, const std::string& text) {
      if (std::string chars = undrawn(text, fonts); !chars.empty()) {
        out.push_back("build " + b.Version + " (" + list + "), " + field +
                      ": no font installed here draws " + chars);
      }
    };
    check("version", b.Version);
    check("stage", b.Stage);
    check("short", b.Short);
    check("notes", b.Notes);
    for (size_t s = 0; s < b.Sections.size(); ++s) {
      // Indexes count from 0, so the third line of the first section is named
      // "sections[0].lines[2]".
      const std::string at = "sections[" + std::to_string(s) + "]";
      check(at + ".heading", b.Sections[s].Heading);
      for (size_t l = 0; l < b.Sections[s].Lines.size(); ++l)
        check(at + ".lines[" + std::to_string(l) + "]", b.Sections[s].Lines[l]);
    }
  }
}

}  // namespace

std::vector<std::string> undrawnTexts(const netwire::Manifest& m) {
  std::vector<std::string> out;
  auto fonts = installedCoverage();
  if (!fonts) return out;
  checkList("builds", m.Builds, fonts.get(), out);
  for (const auto& [os, list] : m.Platforms) checkList("platforms." + os, list, fonts.get(), out);
  return out;
}

}  // namespace publish
