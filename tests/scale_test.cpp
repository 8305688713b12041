// The scale the window opens at, chosen from what the desktop says.

#include "launcher/backend/scale.h"

#include <gtest/gtest.h>

#include "launcher/canvas/logical.h"

namespace launcher {
namespace {

// Each row sets only the hints its name speaks of. Two rows set several usable hints at once and
// so pin the precedence: chosen beats gdkScale, and gdkScale beats xftDpi. A hint that does not
// parse as a positive finite number falls through to the next source.
TEST(Scale, ChosenFromEachSourceInTurn) {
  using S = ScaleSource;
  struct Case {
    const char* name;
    ScaleHints hints;
    double factor;
    ScaleSource source;
  };
  // A DPI is divided by 96 before rounding: 120 / 96 = 1.25, while 101.6 / 96 is about 1.06 and
  // rounds to 1. The source is still reported when its value was rounded or clamped, as with
  // "0.5", which gives 1 from S::chosen.
  const std::vector<Case> cases = {
      {"nothing said", {}, 1, S::none},
      {"the player's choice", {.chosen = "1.5"}, 1.5, S::chosen},
      {"the player's choice over GDK_SCALE", {.chosen = "1", .gdkScale = "2"}, 1, S::chosen},
      {"GDK_SCALE", {.gdkScale = "2"}, 2, S::gdkScale},
      {"a fractional GDK_SCALE", {.gdkScale = "1.5"}, 1.5, S::gdkScale},
      {"GDK_SCALE over Xft.dpi", {.gdkScale = "2", .xftDpi = "144"}, 2, S::gdkScale},
      {"Xft.dpi 192", {.xftDpi = "192"}, 2, S::xftDpi},
      {"Xft.dpi 120", {.xftDpi = "120"}, 1.25, S::xftDpi},
      {"Xft.dpi with blanks", {.xftDpi = " 144\t"}, 1.5, S::xftDpi},
      {"Xft.dpi 96 over the display's DPI", {.xftDpi = "96", .displayDpi = 192}, 1, S::xftDpi},
      {"the display's DPI", {.displayDpi = 192}, 2, S::displayDpi},
      {"a display a little off 96 dpi", {.displayDpi = 101.6}, 1, S::displayDpi},
      {"what is not a positive number is passed over",
       {.chosen = "big", .gdkScale = "0", .xftDpi = "-96", .displayDpi = 144},
       1.5,
       S::displayDpi},
      {"nor is a number with more after it", {.chosen = "2x", .gdkScale = "nan"}, 1, S::none},
      {"nor infinity", {.gdkScale = "inf", .displayDpi = -1}, 1, S::none},
      {"not below 1", {.chosen = "0.5"}, 1, S::chosen},
      {"nor below 1 from a low DPI", {.xftDpi = "72"}, 1, S::xftDpi},
      {"not above 4", {.gdkScale = "8"}, 4, S::gdkScale},
      {"to the nearest quarter, down", {.chosen = "1.1"}, 1, S::chosen},
      {"to the nearest quarter, up", {.chosen = "1.2"}, 1.25, S::chosen},
      {"a compositor that scales has the only say",
       {.chosen = "2", .gdkScale = "2", .xftDpi = "192", .compositorScales = true},
       1,
       S::compositor},
  };
  for (const Case& c : cases) {
    const Scale s = chooseScale(c.hints);
    // Exact comparison of doubles works here because multiples of a quarter have exact binary
    // forms.
    EXPECT_EQ(s.factor, c.factor) << c.name;
    EXPECT_EQ(s.source, c.source) << c.name;
  }
}

// The quarter steps keep these sides whole: 900 x 1.25 = 1125 and 600 x 1.25 = 750, so no row
// depends on how a fraction would be rounded.
TEST(Scale, SidesAreTheLogicalScreensTimesTheFactor) {
  struct Case {
    double factor;
    int w, h;
  };
  for (const Case& c : std::vector<Case>{{1, 900, 600},
                                         {1.25, 1125, 750},
                                         {1.5, 1350, 900},
                                         {1.75, 1575, 1050},
                                         {2, 1800, 1200},
                                         {4, 3600, 2400}}) {
    const Scale s{c.factor, ScaleSource::chosen};
    EXPECT_EQ(scaledSide(winW, s), c.w) << c.factor;
    EXPECT_EQ(scaledSide(winH, s), c.h) << c.factor;
  }
}

}  // namespace
}  // namespace launcher
