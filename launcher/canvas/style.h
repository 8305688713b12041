#pragma once
// The screen's colours, each named once: straight red, green and blue components
// from 0 to 1. Every use picks its own opacity with col(hue, alpha), so a hover
// or a disabled state changes only how strongly a colour shows.

#include "launcher/canvas/canvas.h"

namespace launcher {

struct Hue {
  double r, g, b;
};

// Returns `h` at opacity `a`, premultiplied as col() does.
inline RGBA col(Hue h, double a) { return col(h.r, h.g, h.b, a); }

namespace style {

inline constexpr RGBA kBackground{8, 10, 20, 255};
inline constexpr Hue kStar{0.7, 0.85, 1};
inline constexpr Hue kTitle{0.85, 0.94, 1};         // the name, the notes' title
inline constexpr Hue kAccent{0.48, 0.88, 1};        // panel edges, selection, REFRESH, headings
inline constexpr Hue kPanel{0.02, 0.04, 0.08};      // panel and progress bar grounds
inline constexpr Hue kRow{0.3, 0.52, 0.72};         // a row's ground
inline constexpr Hue kText{0.9, 0.96, 1};           // row labels, progress text
inline constexpr Hue kNotesText{0.75, 0.85, 0.95};  // body of the release notes
inline constexpr Hue kDim{0.62, 0.72, 0.86};        // secondary text, "checking", INSTALLED
inline constexpr Hue kNotice{0.85, 0.92, 1};
inline constexpr Hue kGood{0.42, 0.95, 0.55};      // PLAY, LATEST, the bar's fill
inline constexpr Hue kStatus{0.55, 0.95, 0.55};    // "latest version is ..."
inline constexpr Hue kWarm{1, 0.78, 0.42};         // INSTALL
inline constexpr Hue kUpdateTag{1, 0.72, 0.3};     // UPDATE
inline constexpr Hue kItem{1, 0.72, 0.55};         // the items of a notes section
inline constexpr Hue kDanger{1, 0.5, 0.45};        // REMOVE, a failed check
inline constexpr Hue kOnDisk{0.7, 0.7, 0.7};       // ON DISK
inline constexpr Hue kDisabled{0.42, 0.47, 0.55};  // a button that cannot act
inline constexpr Hue kCloseFill{0.9, 0.45, 0.4};
inline constexpr Hue kCloseEdge{1, 0.55, 0.48};
inline constexpr Hue kCloseCross{1, 0.68, 0.62};
inline constexpr Hue kBannerFill{1, 0.82, 0.35};
inline constexpr Hue kBannerEdge{1, 0.85, 0.45};
inline constexpr Hue kBannerText{1, 0.9, 0.6};
inline constexpr Hue kFocusRing{1, 1, 1};  // around the control Tab moved to

}  // namespace style
}  // namespace launcher
