// The shaping module: lines of text through the desktop's own font stack, as its
// toolkit uses it. Pango splits a line into runs and orders them (right to left
// where the script is), HarfBuzz shapes each run, fontconfig picks a font for
// every character (the built-in font first, then whatever the system has), and
// cairo draws the glyphs, colour glyphs (emoji) in their own colours.

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "launcher/canvas/shaping_abi.h"

namespace {

// The system's fonts with the built-in font among them (Pango's HarfBuzz reads a
// font by its file name, so the host hands it over as a file), read once and
// kept until the process ends; nullptr, the default configuration, when they
// cannot be read.
FcConfig* fonts(const char* builtin) {
  static FcConfig* config = [&] {
    FcConfig* c = FcInitLoadConfigAndFonts();
    if (c && builtin) FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(builtin));
    return c;
  }();
  return config;
}

constexpr size_t kKeptLayouts = 256;

// Lays out lines in the built-in font's family at its bold weight, with the
// built-in font's contextual alternates (its programming ligatures) off, so the
// Latin parts of a shaped line read as the same letters drawn alone do.
class Shaper {
 public:
  explicit Shaper(const char* builtin) {
    map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (FcConfig* c = fonts(builtin)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), c);
    context_ = pango_font_map_create_context(map_);
    // As the built-in font is drawn: advances not rounded to whole pixels (the
    // 0.6 em that clipping and wrapping assume), no hinting, grey anti-aliasing.
    pango_context_set_round_glyph_positions(context_, FALSE);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context_, fo);
    cairo_font_options_destroy(fo);
  }
  ~Shaper() {
    forget();
    g_object_unref(context_);
    g_object_unref(map_);
  }
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  void follow(cairo_t* cr) {
    pango_cairo_update_context(cr, context_);
    forget();  // laid out for the old transformation
  }

  // The line laid out (kept for the lines drawn lately).
  PangoLayoutLine* line(std::string_view s, double size) {
    std::string key(s);
    key.append(reinterpret_cast<const char*>(&size), sizeof size);
    if (auto it = layouts_.find(key); it != layouts_.end()) return first(it->second);
    if (layouts_.size() >= kKeptLayouts) forget();
    PangoLayout* l = pango_layout_new(context_);
    pango_layout_set_single_paragraph_mode(l, TRUE);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family_static(d, "JetBrains Mono");
    pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("calt=0"));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_text(l, s.data(), static_cast<int>(s.size()));
    layouts_.emplace(std::move(key), l);
    return first(l);
  }

 private:
  static PangoLayoutLine* first(PangoLayout* l) { return pango_layout_get_line_readonly(l, 0); }
  void forget() {
    for (auto& [key, l] : layouts_) g_object_unref(l);
    layouts_.clear();
  }
  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  std::unordered_map<std::string, PangoLayout*> layouts_;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* ambrevast_shaper_new(int abi, const char* builtin) {
  if (abi != launcher::shaping::kAbi) return nullptr;
  return new Shaper(builtin);
}

__attribute__((visibility("default"))) void ambrevast_shaper_free(void* shaper) {
  delete static_cast<Shaper*>(shaper);
}

__attribute__((visibility("default"))) void ambrevast_shaper_follow(void* shaper, cairo_t* cr) {
  static_cast<Shaper*>(shaper)->follow(cr);
}

__attribute__((visibility("default"))) void ambrevast_shaper_measure(void* shaper, const char* text,
                                                                     size_t n, double size,
                                                                     double out[5]) {
  PangoRectangle ink, logical;
  pango_layout_line_get_extents(static_cast<Shaper*>(shaper)->line({text, n}, size), &ink,
                                &logical);
  const double unit = PANGO_SCALE;
  out[0] = (ink.x - logical.x) / unit;
  out[1] = ink.y / unit;
  out[2] = ink.width / unit;
  out[3] = ink.height / unit;
  out[4] = logical.width / unit;
}

__attribute__((visibility("default"))) void ambrevast_shaper_show(void* shaper, cairo_t* cr,
                                                                  const char* text, size_t n,
                                                                  double size) {
  PangoLayoutLine* line = static_cast<Shaper*>(shaper)->line({text, n}, size);
  PangoRectangle logical;
  pango_layout_line_get_extents(line, nullptr, &logical);
  // The line's start where its logical box begins, as the extents count.
  cairo_rel_move_to(cr, -logical.x / static_cast<double>(PANGO_SCALE), 0);
  pango_cairo_show_layout_line(cr, line);
}
}
