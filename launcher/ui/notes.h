#pragma once
// The release-notes panel: a row's title, download size, notes and headed
// sections, word-wrapped to the panel for a monospaced face. The lines are laid
// out once per row and width, each a few bytes that point into the row's own
// texts (notes of a million lines cost a few megabytes, never a copy of them),
// and only the lines in view are painted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/canvas/canvas.h"
#include "launcher/canvas/style.h"
#include "launcher/session/snapshot.h"
#include "launcher/ui/geometry.h"

namespace launcher {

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

// The notes' size line of `r` (shown when its build has a size): what INSTALL
// would download and by which way ("98 KB download (patch)", "40 MB download",
// "3 MB download (rest of a kept download)", "64 KB download (repair)"), or for
// an intact installed build what it takes on the disk ("5 KB on disk").
std::string sizeLine(const row& r);

// The panel's lines of one row, laid out once.
class NotesLayout {
 public:
  NotesLayout() = default;
  // Its lines point into its own texts: never copied.
  NotesLayout(const NotesLayout&) = delete;
  NotesLayout& operator=(const NotesLayout&) = delete;

  // Lays out `r` for a panel `w` pixels wide, unless it is the row and width
  // laid out last (the same build with the same flags): then nothing is done.
  void layout(const row& r, int64_t w);

  size_t size() const { return lines_.size(); }
  // The height of all lines together.
  int64_t total() const { return total_; }
  // Line `i` as the panel paints it.
  noteLine line(size_t i) const;
  // The top of line `i`, from the first line's top.
  int64_t top(size_t i) const { return tops_[i]; }
  // The first line whose top lies at `y` or below.
  size_t firstAtOrBelow(int64_t y) const;
  // Every line's text after the title's, one per line, for the accessibility
  // bridge (made once per layout).
  const std::string& text() const;

 private:
  enum class Kind : uint8_t { title, size, notes, heading, item, plain };
  // One laid-out line in 16 bytes: `length` bytes of `source` from `start`, its
  // words read with one blank between them (the title and the size line are
  // texts of their own), its kind, and the gap below it in steps of 4 pixels.
  struct Span {
    const std::string* source;
    uint32_t start;
    uint32_t length : 27, kind : 3, gapSteps : 2;
  };
  static_assert(sizeof(Span) == 16);
  void add(const std::string* source, size_t start, size_t length, Kind kind, int64_t gapAfter);
  // Adds the lines of `s` wrapped for text of `size` pixels in `maxW`.
  void addWrapped(const std::string& s, double size, double maxW, Kind kind);
  void setLastGap(int64_t gap);

  std::optional<row> row_;
  int64_t width_ = -1;
  std::string title_, sizeLine_, unlockLine_;
  std::vector<Span> lines_;
  std::vector<uint32_t> tops_;
  int64_t total_ = 0;
  mutable std::optional<std::string> text_;
};

// The panel's lines for `r` in a panel `w` pixels wide.
std::vector<noteLine> noteLines(const row& r, int64_t w);

// A vertical scroll bar along the right edge of `panel` for content of height
// `total` of which `view` pixels show, scrolled to `pos` of at most `max`.
void scrollbar(Canvas& dst, const rect& panel, int64_t pos, int64_t max, int64_t view,
               int64_t total);

}  // namespace launcher
