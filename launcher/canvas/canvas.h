#pragma once
// The drawing layer of the screen: a premultiplied ARGB image painted with cairo
// in the screen's logical 900 x 600 coordinates at any pixel size, text in the
// built-in bold monospaced font (advance 0.6 em). Text that font cannot draw
// alone (other scripts, right to left, emoji) is shaped through the desktop's
// font stack, with whatever fonts the system has (shaping.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "launcher/canvas/logical.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace launcher {

class Shaper;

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

// A box of image pixels: x0 <= x < x1, y0 <= y < y1.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

// Drawing is recorded and painted when the image is read (pixels(), at()). A
// frame (clear() and what follows) is compared with the frame the image shows,
// call by call, and only the pixels that a changed call may touch are painted
// again: every call of the new frame, in order, clipped to them. So a frame that
// moves a few stars costs a few stars, and its pixels are exactly those of a
// frame painted from scratch.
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
  // Paints the next frame in full, as the first frame of a new image is.
  void repaintAll() { shownValid_ = false; }
  // Returns the boxes of image pixels that may have changed since the last call
  // (painting what was drawn first); empty when none did.
  std::vector<PixelBox> takeChanged();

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
  // centred on, or ending at x. Bytes that are not UTF-8 draw as U+FFFD. Every
  // line has the built-in font's baseline, whatever fonts draw its characters.
  void draw(std::string_view s, double x, double y, double size, RGBA c,
            Align align = Align::start);

  // How far the line `s` of `size` pixels advances, drawn as draw() draws it.
  double advance(std::string_view s, double size);
  // Returns `s` when its line of `size` pixels advances at most `maxW`, else its
  // longest start (cut between characters, blanks at the cut dropped) that fits
  // with an ellipsis ("…", U+2026) after it; "" when not even the ellipsis fits.
  std::string fit(std::string_view s, double size, double maxW);

  // The image (what was drawn, painted): height() rows of width() pixels,
  // `stride()` bytes apart, each pixel a native-endian 32-bit premultiplied ARGB
  // value.
  const uint8_t* pixels();
  int stride() const;
  // The image pixel at (x, y) as premultiplied RGBA.
  RGBA at(int x, int y);

 private:
  // One drawing call as recorded: its kind, colour and numbers exactly as cairo
  // is given them, so that equal calls paint equal pixels.
  struct Op {
    enum class Kind : uint8_t { clear, fill, stroke, line, text } kind = Kind::clear;
    RGBA c;
    Align align = Align::start;
    // fill, stroke: x, y, w, h; line: x0, y0, x1, y1; text: x, y, size.
    double p0 = 0, p1 = 0, p2 = 0, p3 = 0;
    double width = 0;  // of a stroke or line
    std::string text;
    bool shaped = false;  // a text that needsShaping()
    bool operator==(const Op&) const = default;
  };
  void record(Op::Kind kind, RGBA c, double p0, double p1, double p2, double p3, double width = 0,
              Align align = Align::start, std::string text = {});
  void paint(const Op& op);
  // Adds to `out` boxes of image pixels that hold every pixel `op` can touch.
  void footprint(const Op& op, std::vector<PixelBox>& out);
  // Where a text's glyphs put ink, in user space from its start on the
  // baseline, and how far it advances.
  struct Ink {
    double x = 0, y = 0, w = 0, h = 0, advance = 0;
  };
  // The ink of the text of `op` at its size (kept for the texts drawn lately).
  const Ink& ink(const Op& op);
  // Paints a text that needsShaping().
  void paintShaped(const Op& op);
  Shaper& shaper();
  PixelBox deviceBox(double x0, double y0, double x1, double y1) const;
  // Paints what was recorded and not yet painted.
  void flush();
  // Paints `ops` in order, only inside `damage`.
  void repaint(const std::vector<Op>& ops, const std::vector<PixelBox>& damage);
  // Paints the frame `ops` (a clear and what follows) inside `region` (boxes
  // that do not overlap, or the whole image).
  void paintFrame(const std::vector<Op>& ops, const std::vector<PixelBox>& region);
  // Saves the drawing state and clips to `boxes` until it is restored.
  void clipTo(const std::vector<PixelBox>& boxes);
  // The image pixels that filling the user-space rectangle without
  // anti-aliasing covers (before the screen's clip); nullopt when it covers none
  // or is out of range.
  std::optional<PixelBox> pixelsOf(double x, double y, double w, double h) const;
  // The image pixels of the screen, when its edges fall on whole pixels.
  std::optional<PixelBox> screenPixels() const;
  // The pixel that filling with `c` makes of the pixel `below`: composed over
  // it, or with `replace` in its place.
  uint32_t composed(uint32_t below, RGBA c, bool replace);
  static void source(cairo_t* cr, RGBA c);
  void create(int w, int h);
  void destroy();
  int w_ = 0, h_ = 0;
  uint64_t serial_ = 0, paints_ = 0;
  Letterbox box_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::vector<Op> shown_;          // the calls whose pixels the image holds, from a clear on
  bool shownValid_ = false;        // shown_ describes the image
  std::vector<Op> pending_;        // recorded, not yet painted
  bool pendingFrame_ = false;      // pending_ begins with a clear
  std::vector<PixelBox> changed_;  // since the last takeChanged()
  // A one-pixel image on which composed() lets cairo compose, and what it gave.
  cairo_surface_t* scratch_ = nullptr;
  cairo_t* scratchCr_ = nullptr;
  std::unordered_map<uint64_t, uint32_t> composed_, replaced_;
  std::unordered_map<std::string, Ink> inks_;
  std::unique_ptr<Shaper> shaper_;  // made for the first text that needs it
};

// Returns the built-in font, parsed on first use. If it cannot be parsed, writes
// one log line to standard error and ends the process with status 1.
cairo_font_face_t* face();

}  // namespace launcher
