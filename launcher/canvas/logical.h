#pragma once
// The logical screen that everything is drawn on: 900 x 600 pixels, origin top
// left, y growing down, whatever the size of the image it is shown in.

#include <cstdint>

namespace launcher {

inline constexpr int64_t winW = 900;
inline constexpr int64_t winH = 600;

struct rect {
  int64_t x = 0, y = 0, w = 0, h = 0;
  // True iff (px, py) lies inside; the left and top edges belong to the
  // rectangle, the right and bottom edges do not.
  constexpr bool has(int64_t px, int64_t py) const {
    return px >= x && px < x + w && py >= y && py < y + h;
  }
};

}  // namespace launcher
