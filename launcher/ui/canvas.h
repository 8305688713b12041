#pragma once
// The drawing layer of the screen: a premultiplied ARGB image painted with cairo
// in the screen's logical 900 x 600 coordinates at any pixel size, text in the
// built-in bold monospaced font (advance 0.6 em).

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

// Where the logical 900 x 600 screen sits in an image of w x h pixels: scaled by
// `scale` to fit with its shape kept, its top left corner at whole pixels (x, y).
struct Letterbox {
  double scale = 1;
  int x = 0, y = 0;
};
Letterbox letterbox(int w, int h);

class Canvas {
 public:
  // A 900 x 600 image: one pixel per logical pixel.
  Canvas();
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Makes the image w x h pixels, the screen letterboxed in it (black around it);
  // everything is then drawn in the same logical coordinates, scaled. Does nothing
  // when the size is unchanged.
  void resize(int w, int h);
  // Tells this canvas's images apart: a new value for every image it ever had,
  // unique among all canvases.
  uint64_t serial() const { return serial_; }
  int width() const { return w_; }
  int height() const { return h_; }
  const Letterbox& box() const { return box_; }

  // How many frames were begun in this canvas: clear() counts one.
  uint64_t paints() const { return paints_; }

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

  // The image: height() rows of width() pixels, `stride()` bytes apart, each pixel
  // a native-endian 32-bit premultiplied ARGB value.
  const uint8_t* pixels();
  int stride() const;
  // The image pixel at (x, y) as premultiplied RGBA.
  RGBA at(int x, int y);

 private:
  void source(RGBA c);
  void create(int w, int h);
  void destroy();
  int w_ = 0, h_ = 0;
  uint64_t serial_ = 0, paints_ = 0;
  Letterbox box_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// Returns the built-in font, parsed on first use. If it cannot be parsed, writes
// one log line to standard error and ends the process with status 1.
cairo_font_face_t* face();

}  // namespace launcher
