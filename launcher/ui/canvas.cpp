/*
 * Draws rectangles, lines and text through cairo into an in-memory image whose pixels can be read
 * back. Each canvas owns one surface and one context. The transform, clip and font are set when
 * these are created, so the drawing calls pass logical coordinates and never deal with the image's
 * size. A resize to new dimensions replaces both, losing the picture and any pixel pointer handed
 * out before. Colours are held premultiplied and turned back to straight components just before
 * cairo gets them. All canvases share one font face.
 */
#include "launcher/ui/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/utf8.h"

// The font file, linked into the program (see font.cpp).
extern "C" const unsigned char ambrevast_font[];
extern "C" const unsigned char ambrevast_font_end[];

namespace launcher {

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

RGBA col(double r, double g, double b, double a) {
  a = clamp01(a);
  r = clamp01(r);
  g = clamp01(g);
  b = clamp01(b);
  // The clamps above keep the product within 0..255, so the cast cannot overflow: col(1, 0.5, 0,
  // 0.5) gives 127, 63, 0, 127.
  auto byte = [](double v) { return static_cast<uint8_t>(v * 255); };
  return RGBA{byte(r * a), byte(g * a), byte(b * a), byte(a)};
}

std::string clip(std::string_view s, double size, double maxW) {
  // At size 10 and maxW 100 the limit is 100 / 6, cut to 16 bytes, so a 20-byte string keeps 14
  // and gains "..".
  return clipBytes(s, static_cast<int64_t>(maxW / (size * 0.6)));
}

std::string clipBytes(std::string_view s, int64_t n) {
  if (static_cast<int64_t>(s.size()) <= n) return std::string(s);
  // Also catches a negative n, which would wrap to a huge length in the cast below.
  if (n <= 2) return "";
  return std::string(s.substr(0, static_cast<size_t>(n - 2))) + "..";
}

namespace {

[[noreturn]] void fatal(const std::string& text) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

cairo_font_face_t* face() {
  static cairo_font_face_t* fontSrc = nullptr;
  static std::once_flag once;
  // The library and the face are never released, since the cairo face goes on using them. FreeType
  // reads the font bytes in place, which works because they are part of the program.
  std::call_once(once, [] {
    FT_Library lib;
    if (FT_Init_FreeType(&lib) != 0) fatal("the font library could not start");
    FT_Face ft;
    const long size = static_cast<long>(ambrevast_font_end - ambrevast_font);
    if (FT_New_Memory_Face(lib, ambrevast_font, size, 0, &ft) != 0) {
      fatal("the built-in font cannot be parsed");
    }
    fontSrc = cairo_ft_font_face_create_for_ft_face(ft, 0);
    if (cairo_font_face_status(fontSrc) != CAIRO_STATUS_SUCCESS) fatal("the built-in font cannot be used");
  });
  return fontSrc;
}

Letterbox letterbox(int w, int h) {
  // An empty window gets scale 1 at the origin; a scale of 0 would put the cairo context into an
  // error state.
  if (w <= 0 || h <= 0) return {};
  // The tighter side decides: 1800 x 1500 gives min(2, 2.5) = 2, so x = 0 and y = (1500 - 1200) /
  // 2 = 150.
  const double scale = std::min(static_cast<double>(w) / winW, static_cast<double>(h) / winH);
  return Letterbox{scale, static_cast<int>((w - winW * scale) / 2), static_cast<int>((h - winH * scale) / 2)};
}

Canvas::Canvas() { create(static_cast<int>(winW), static_cast<int>(winH)); }

Canvas::~Canvas() { destroy(); }

void Canvas::resize(int w, int h) {
  if (w == w_ && h == h_) return;
  destroy();
  create(w, h);
}

void Canvas::create(int w, int h) {
  static std::atomic<uint64_t> serials{0};
  // Counts from 1, so 0 never names an image.
  serial_ = ++serials;
  w_ = w;
  h_ = h;
  box_ = letterbox(w, h);
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cr_ = cairo_create(surface_);
  // The bars beside the screen stay black; all drawing is clipped to the screen.
  cairo_set_source_rgb(cr_, 0, 0, 0);
  cairo_paint(cr_);
  // The offset is in image pixels, so it must come before the scale, which would otherwise
  // multiply it.
  cairo_translate(cr_, box_.x, box_.y);
  cairo_scale(cr_, box_.scale, box_.scale);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr_, 0, 0, static_cast<double>(winW), static_cast<double>(winH));
  cairo_clip(cr_);
  cairo_font_options_t* fo = cairo_font_options_create();
  // Whole-pixel advances would break the 0.6 em that clipping and wrapping assume.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr_, fo);
  cairo_font_options_destroy(fo);
  cairo_set_font_face(cr_, face());
}

// Leaves both pointers dangling: only create() or the end of the object may follow.
void Canvas::destroy() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void Canvas::source(RGBA c) {
  // cairo takes straight components and premultiplies them itself; dividing the
  // premultiplied bytes by alpha makes it land on exactly those bytes.
  if (c.a == 0) {
    cairo_set_source_rgba(cr_, 0, 0, 0, 0);
    return;
  }
  const double a = c.a / 255.0;
  cairo_set_source_rgba(cr_, c.r / 255.0 / a, c.g / 255.0 / a, c.b / 255.0 / a, a);
}

void Canvas::clear(RGBA c) {
  ++paints_;
  // The replacing operator must not outlast this call, or later translucent shapes would overwrite
  // instead of blend.
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  source(c);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void Canvas::fill(const rect& r, RGBA c) {
  fillF(static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.w), static_cast<double>(r.h), c);
}

void Canvas::fillF(double x, double y, double w, double h, RGBA c) {
  // Set on every call, because line() and draw() leave other modes in the shared context.
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  source(c);
  cairo_rectangle(cr_, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h));
  cairo_fill(cr_);
}

void Canvas::stroke(const rect& r, float w, RGBA c) {
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  source(c);
  cairo_set_line_width(cr_, w);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr_, 10);
  cairo_rectangle(cr_, static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.w),
                  static_cast<double>(r.h));
  cairo_stroke(cr_);
}

void Canvas::line(double x0, double y0, double x1, double y1, double w, RGBA c) {
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
  source(c);
  cairo_set_line_width(cr_, w);
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  cairo_stroke(cr_);
}

void Canvas::draw(std::string_view s, double x, double y, double size, RGBA c, Align align) {
  if (s.empty()) return;
  const std::string text = base::ValidUTF8(s);  // cairo takes only valid text
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_size(cr_, size);
  cairo_font_extents_t fe;
  cairo_font_extents(cr_, &fe);
  double left = x;
  if (align != Align::start) {
    cairo_text_extents_t te;
    cairo_text_extents(cr_, text.c_str(), &te);
    left = align == Align::center ? x - te.x_advance / 2 : x - te.x_advance;
  }
  source(c);
  // cairo places text by its baseline, so the ascent is added to the top that the caller gives.
  cairo_move_to(cr_, left, y + fe.ascent);
  cairo_show_text(cr_, text.c_str());
  // Showing text leaves a current point behind; dropping it keeps it out of the next path.
  cairo_new_path(cr_);
}

const uint8_t* Canvas::pixels() {
  // cairo may hold back drawing until flushed, so the bytes are complete only after this.
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

int Canvas::stride() const { return cairo_image_surface_get_stride(surface_); }

// Takes image pixels, not logical ones, and checks no bounds. A pixel of 0x80402010 reads as r 64,
// g 32, b 16, a 128.
RGBA Canvas::at(int x, int y) {
  const auto* row = reinterpret_cast<const uint32_t*>(pixels() + static_cast<size_t>(y) * stride());
  const uint32_t p = row[x];
  return RGBA{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
              static_cast<uint8_t>(p >> 24)};
}

}  // namespace launcher
