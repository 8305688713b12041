#pragma once
// The drawing layer of the screen: a 900 x 600 premultiplied ARGB image painted
// with cairo, text in the built-in bold monospaced font (advance 0.6 em).

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/ui/geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace launcher {

// An 8-bit premultiplied RGBA colour.
struct RGBA {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const RGBA&) const = default;
};

// Returns 0 below 0, 1 above 1, else v.
double clamp01(double v);

// Returns the premultiplied colour of straight components in 0..1, each product
// truncated toward zero: (r*a*255, g*a*255, b*a*255, a*255).
RGBA col(double r, double g, double b, double a);

// Returns `s` if it fits n = int(maxW / (size * 0.6)) bytes, else its first n - 2
// bytes and "..", or "" when n <= 2. The cut may fall inside a character.
std::string clip(std::string_view s, double size, double maxW);
// clip with the byte limit n given directly.
std::string clipBytes(std::string_view s, int64_t n);

enum class Align { start, center, end };

class Canvas {
 public:
  Canvas();
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Fills the whole screen with `c`, replacing what was there.
  void clear(RGBA c);
  // Fills `r` with `c`, anti-aliasing off.
  void fill(const rect& r, RGBA c);
  // Fills the rectangle at fractional coordinates, anti-aliasing off.
  void fillF(double x, double y, double w, double h, RGBA c);
  // Outlines `r` with a line of width `w` centred on its border, mitred corners
  // (limit 10), anti-aliasing off.
  void stroke(const rect& r, float w, RGBA c);
  // An anti-aliased line of width `w`.
  void line(double x0, double y0, double x1, double y1, double w, RGBA c);
  // One line of text of `size` pixels whose line box's top is at y, starting at,
  // centred on, or ending at x. Bytes that are not UTF-8 draw as U+FFFD.
  void draw(std::string_view s, double x, double y, double size, RGBA c, Align align = Align::start);

  // The image: winH rows of winW pixels, `stride()` bytes apart, each pixel a
  // native-endian 32-bit premultiplied ARGB value.
  const uint8_t* pixels();
  int stride() const;
  // The pixel at (x, y) as premultiplied RGBA.
  RGBA at(int x, int y);

 private:
  void source(RGBA c);
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// Returns the built-in font, parsed on first use. If it cannot be parsed, writes
// one log line to standard error and ends the process with status 1.
cairo_font_face_t* face();

}  // namespace launcher
