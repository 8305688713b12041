#pragma once
// The entry points of the shaping module (pango.cpp), which the canvas loads from
// its own read-only data the first time a text needs it: a launcher that never
// draws such text never loads Pango, HarfBuzz or GLib.

#include <cstddef>

typedef struct _cairo cairo_t;

namespace launcher::shaping {

// Changes whenever an entry point below does.
inline constexpr int kAbi = 1;

extern "C" {
// A new shaper over the system's fonts with the font file `builtin` (a path, or
// null) first; null for a module of another build. The fonts are read once, by
// the first shaper.
using NewFn = void* (*)(int abi, const char* builtin);
using FreeFn = void (*)(void* shaper);
// Takes the transformation of `cr`, which glyphs are rasterised for.
using FollowFn = void (*)(void* shaper, cairo_t* cr);
// The extents of the line `text` (n bytes of valid UTF-8) in a font of `size`
// pixels: its ink's x, y, width and height from its start on the baseline, and
// its advance.
using MeasureFn = void (*)(void* shaper, const char* text, size_t n, double size, double out[5]);
// Draws the line with its start on the baseline at the current point of `cr`.
using ShowFn = void (*)(void* shaper, cairo_t* cr, const char* text, size_t n, double size);
}
inline constexpr const char* kNew = "ambrevast_shaper_new";
inline constexpr const char* kFree = "ambrevast_shaper_free";
inline constexpr const char* kFollow = "ambrevast_shaper_follow";
inline constexpr const char* kMeasure = "ambrevast_shaper_measure";
inline constexpr const char* kShow = "ambrevast_shaper_show";

}  // namespace launcher::shaping
