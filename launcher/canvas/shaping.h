#pragma once
// Text beyond the built-in font, through the desktop's own font stack (Pango with
// HarfBuzz and fontconfig, as its toolkit uses them): shaped, ordered right to
// left where the script is, each character in the first font that has it (the
// built-in font first, then whatever the system has), colour glyphs in colour.
// All that lives in a module of its own, loaded the first time a text needs it.

#include <string>
#include <string_view>

typedef struct _cairo cairo_t;

namespace launcher {

// Returns true when the valid UTF-8 text `s` holds a character that the built-in
// font lacks (control characters aside: they draw as they always did) or one
// written right to left. Such text is shaped; any other is drawn glyph by glyph
// in the built-in font alone, exactly as it always was.
bool needsShaping(std::string_view s);

// Where a line's glyphs put ink, in user space from its start on the baseline,
// and how far it advances.
struct TextExtents {
  double x = 0, y = 0, w = 0, h = 0, advance = 0;
};

// Shapes and draws lines for one canvas, on one thread at a time.
class Shaper {
 public:
  // Loads the shaping module if no shaper did yet.
  Shaper();
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // False when the module cannot be loaded (the system lacks Pango): then no
  // text can be shaped.
  bool ok() const { return impl_ != nullptr; }
  // Takes the transformation of `cr` (the canvas's scale), which glyphs are
  // rasterised for: call it whenever that changes.
  void follow(cairo_t* cr);
  // The extents of the line `s` in a font of `size` pixels.
  TextExtents measure(const std::string& s, double size);
  // Draws the line `s` with its start on the baseline at the current point of
  // `cr`, in its source colour.
  void show(cairo_t* cr, const std::string& s, double size);

 private:
  void* impl_ = nullptr;
};

}  // namespace launcher
