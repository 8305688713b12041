#pragma once
// The release-notes panel: a row's title, download size, notes and headed
// sections, word-wrapped to the panel for a monospaced face.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/canvas.h"
#include "launcher/ui/geometry.h"

namespace launcher {

struct row;

struct noteLine {
  std::string text;
  double size = 0;
  int64_t indent = 0;
  double r = 0, g = 0, b = 0;  // painted with alpha 0.9
  int64_t gapAfter = 0;
  // The vertical advance to the next line: int(size) + 5 + gapAfter.
  int64_t lineH() const { return static_cast<int64_t>(size) + 5 + gapAfter; }
};

// Word-wraps `s` into lines of at most n = max(8, int(maxW / (size * 0.6))) bytes;
// a word longer than n stands alone, uncut. Every "\n" starts a paragraph; an
// empty paragraph gives one empty line.
std::vector<std::string> wrap(std::string_view s, double size, double maxW);

// The panel's lines for `r` in a panel `w` pixels wide.
std::vector<noteLine> noteLines(const row& r, int64_t w);

// A vertical scroll bar along the right edge of `panel` for content of height
// `total` of which `view` pixels show, scrolled to `pos` of at most `max`.
void scrollbar(Canvas& dst, const rect& panel, int64_t pos, int64_t max, int64_t view, int64_t total);

}  // namespace launcher
