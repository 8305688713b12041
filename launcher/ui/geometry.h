#pragma once
// The screen's geometry: every rectangle that input handling and painting share,
// in logical pixels of the 900 x 600 screen, origin top left, y growing down.

#include <cstdint>

#include "launcher/canvas/logical.h"

namespace launcher {

inline constexpr int64_t rowPitch = 56;    // from one row's top to the next
inline constexpr int64_t rowInset = 6;     // inset of a row in the list; the gap below it
inline constexpr int64_t visibleRows = 7;  // rows shown at once

inline constexpr rect xr{856, 20, 28, 28};          // close button
inline constexpr rect statusRect{28, 64, 844, 24};  // the status line under the title
inline constexpr rect lr{28, 96, 380, 410};         // version list panel
inline constexpr rect pr{424, 96, 448, 410};        // release-notes panel
inline constexpr rect br{28, 484, 844, 24};         // install progress bar, or the notice
inline constexpr int64_t noticeX = 28;              // where the notice's text starts
inline constexpr rect refreshBtn{28, 526, 150, 50};
inline constexpr rect removeBtn{186, 526, 150, 50};
inline constexpr rect playBtn{600, 526, 272, 50};
inline constexpr rect bannerRect{16, 560, 868, 26};  // covers the buttons' lower 16 pixels
// A failed run's notice shares the bar's line: its two buttons at the line's
// right end, and the notice itself (a click on it dismisses it) up to them.
inline constexpr rect copyLogBtn{568, 485, 88, 22};
inline constexpr rect playOtherBtn{664, 485, 208, 22};
inline constexpr rect failureRect{28, 488, 532, 20};  // below the list's last row

// The rectangle of visible row vi (0 <= vi < visibleRows) inside the list panel.
constexpr rect rowRect(int64_t vi) {
  return rect{lr.x + rowInset, lr.y + rowInset + vi * rowPitch, lr.w - 2 * rowInset,
              rowPitch - rowInset};
}

// Returns lo if v < lo, hi if v > hi, else v. Needs lo <= hi.
constexpr int64_t clampInt(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// Notes panel layout shared by painting and scrolling.
inline constexpr int64_t noteView = 386;     // visible text height of the notes panel
inline constexpr int64_t noteTop = 108;      // screen y of the notes' first line at noteY 0
inline constexpr int64_t noteBandTop = 102;  // lines must lie wholly inside this band
inline constexpr int64_t noteBandBottom = 500;
inline constexpr int64_t noteTextX = 440;

}  // namespace launcher
