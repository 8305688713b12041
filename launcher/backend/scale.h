#pragma once
// The desktop's scale: how many device pixels the window gives each logical
// pixel when it opens, so that it opens as large as the desktop's other windows
// and draws at that resolution (the logical screen stays 900 x 600). Pure: the
// window layer reads the hints, this decides.

#include <cstdint>
#include <string>

namespace launcher {

// The variable through which the player chooses the scale, ahead of the desktop.
inline constexpr const char* kScaleVariable = "AMBREVAST_SCALE";

// What the desktop says about its scale, each as found (empty or 0 when it says
// nothing).
struct ScaleHints {
  std::string chosen;     // $AMBREVAST_SCALE
  std::string gdkScale;   // $GDK_SCALE, the factor GTK programs take
  std::string xftDpi;     // the X resource Xft.dpi; 96 is scale 1
  double displayDpi = 0;  // the horizontal DPI SDL reports for the display; 96 is scale 1
  // The compositor scales the window itself (Wayland): it opens at 900 x 600 of the
  // desktop's points, whose pixels follow the output's scale.
  bool compositorScales = false;
};

enum class ScaleSource { chosen, gdkScale, xftDpi, displayDpi, compositor, none };

struct Scale {
  // The window's opening size over the logical screen's, in the window system's
  // units: device pixels on X11 (1 to 4 in quarter steps); under a compositor that
  // scales, 1 (its points, which it multiplies itself).
  double factor = 1;
  ScaleSource source = ScaleSource::none;
};

// Returns the scale from the first hint that holds a positive number, in this
// order: the player's choice, GDK_SCALE, Xft.dpi / 96, the display's DPI / 96;
// else 1. The factor is cut to 1 to 4 and rounded to the nearest quarter, so the
// window's sides are whole pixels and a display whose DPI is a little off 96
// stays at scale 1. Under a compositor that scales, its output's scale applies
// and no hint counts.
Scale chooseScale(const ScaleHints& h);

// The window's opening side for a logical side of `logical` pixels.
int scaledSide(int64_t logical, const Scale& s);

}  // namespace launcher
