#include "launcher/ui/notes.h"

#include <algorithm>

#include "base/stamp.h"
#include "base/text.h"

namespace launcher {

using namespace style;

namespace {

// How each kind of line looks: its size, indent and colour.
struct Look {
  double size;
  int64_t indent;
  Hue hue;
};
constexpr Look kLooks[] = {{16, 0, kTitle},  {10, 0, kDim},  {11, 0, kNotesText},
                           {11, 0, kAccent}, {10, 8, kItem}, {10, 8, kNotesText}};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The characters a line of `size` pixels holds in `maxW`: at least 8.
int64_t perLine(double size, double maxW) {
  return std::max<int64_t>(8, static_cast<int64_t>(maxW / (size * 0.6)));
}

// Calls `line(start, length)` for each line `s` wraps into: the bytes from the
// first word of the line to the end of its last, in `s`.
template <class Line>
void wrapSpans(std::string_view s, int64_t n, const Line& line) {
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    const size_t end = nl == std::string_view::npos ? s.size() : nl;
    size_t from = end, to = end;  // the line being filled, in `s`
    int64_t len = 0;              // its length with one blank between words
    bool any = false;
    for (size_t i = start; i < end;) {
      while (i < end && isSpace(s[i])) ++i;
      size_t j = i;
      while (j < end && !isSpace(s[j])) ++j;
      if (j == i) break;
      const auto word = static_cast<int64_t>(j - i);
      if (!any) {
        from = i, to = j, len = word, any = true;
      } else if (len + 1 + word > n) {
        line(from, to - from);
        from = i, to = j, len = word;
      } else {
        to = j, len += 1 + word;
      }
      i = j;
    }
    line(any ? from : end, any ? to - from : 0);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// The words of `s` with one blank between them, as a wrapped line reads.
std::string collapsed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool blank = false;
  for (char c : s) {
    if (isSpace(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string sizeLine(const row& r) {
  // An intact installed build downloads nothing: its size is what it takes on
  // the disk. Otherwise the line says what INSTALL will fetch and, unless it is
  // the whole build, which way: a patch, the rest of a kept part, or a repair
  // (the damaged blocks, or the build again when they are not known).
  const netwire::Build& b = *r.b;
  if (r.installed && !r.damaged) return base::SizeText(b.Size) + " on disk";
  const std::string size = base::SizeText(r.fetch.bytes >= 0 ? r.fetch.bytes : b.Size);
  switch (r.damaged ? Fetch::Way::repair : r.fetch.way) {
    case Fetch::Way::whole: break;
    case Fetch::Way::rest: return size + " download (rest of a kept download)";
    case Fetch::Way::patch: return size + " download (patch)";
    case Fetch::Way::repair: return size + " download (repair)";
  }
  return size + " download";
}

std::vector<std::string> wrap(std::string_view s, double size, double maxW) {
  std::vector<std::string> out;
  wrapSpans(s, perLine(size, maxW), [&](size_t start, size_t length) {
    out.push_back(collapsed(s.substr(start, length)));
  });
  return out;
}

void NotesLayout::add(const std::string* source, size_t start, size_t length, Kind kind,
                      int64_t gapAfter) {
  // A manifest holds at most 4 MiB: every offset and length fits.
  lines_.push_back(Span{source, static_cast<uint32_t>(start), static_cast<uint32_t>(length),
                        static_cast<uint32_t>(kind), static_cast<uint32_t>(gapAfter / 4)});
}

void NotesLayout::addWrapped(const std::string& s, double size, double maxW, Kind kind) {
  wrapSpans(s, perLine(size, maxW),
            [&](size_t start, size_t length) { add(&s, start, length, kind, 0); });
}

void NotesLayout::setLastGap(int64_t gap) {
  lines_.back().gapSteps = static_cast<uint32_t>(gap / 4);
}

void NotesLayout::layout(const row& r, int64_t w) {
  const bool same = row_ && width_ == w && row_->b == r.b && row_->installed == r.installed &&
                    row_->damaged == r.damaged && row_->fetch == r.fetch;
  if (same) return;
  row_ = r;
  width_ = w;
  lines_.clear();
  text_.reset();
  const netwire::Build& b = *row_->b;
  title_ = clip(b.Short.empty() ? b.Version : b.Short, 16, static_cast<double>(w - 32));
  add(&title_, 0, title_.size(), Kind::title, 12);
  if (b.Size > 0) {
    sizeLine_ = sizeLine(r);
    add(&sizeLine_, 0, sizeLine_.size(), Kind::size, 8);
  }
  // A locked build says when it can be played, in the player's own time.
  if (auto at = base::Stamp::Parse(r.unlocks)) {
    unlockLine_ = (r.installed ? "preloaded, playable from " : "preload now, playable from ") +
                  at->LocalText();
    add(&unlockLine_, 0, unlockLine_.size(), Kind::size, 8);
  }
  addWrapped(b.Notes, 11, static_cast<double>(w - 32), Kind::notes);
  setLastGap(12);
  for (const auto& sec : b.Sections) {
    if (!sec.Heading.empty()) add(&sec.Heading, 0, sec.Heading.size(), Kind::heading, 4);
    for (const auto& ln : sec.Lines) {
      addWrapped(ln, 10, static_cast<double>(w - 40),
                 ln.size() >= 2 && ln.starts_with("- ") ? Kind::item : Kind::plain);
    }
    setLastGap(8);
  }
  // Each line's advance as noteLine::lineH() gives it, without making its text.
  tops_.resize(lines_.size());
  int64_t y = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    tops_[i] = static_cast<uint32_t>(y);
    y += static_cast<int64_t>(kLooks[lines_[i].kind].size) + 5 +
         static_cast<int64_t>(lines_[i].gapSteps) * 4;
  }
  total_ = y;
}

noteLine NotesLayout::line(size_t i) const {
  const Span& s = lines_[i];
  const auto kind = static_cast<Kind>(s.kind);
  const Look& look = kLooks[s.kind];
  const std::string_view text = std::string_view(*s.source).substr(s.start, s.length);
  const bool wrapped = kind == Kind::notes || kind == Kind::item || kind == Kind::plain;
  return noteLine{wrapped ? collapsed(text) : std::string(text),
                  look.size,
                  look.indent,
                  look.hue.r,
                  look.hue.g,
                  look.hue.b,
                  static_cast<int64_t>(s.gapSteps) * 4};
}

size_t NotesLayout::firstAtOrBelow(int64_t y) const {
  if (y <= 0) return 0;
  return static_cast<size_t>(std::lower_bound(tops_.begin(), tops_.end(), static_cast<uint64_t>(y),
                                              [](uint32_t top, uint64_t v) { return top < v; }) -
                             tops_.begin());
}

const std::string& NotesLayout::text() const {
  if (!text_) {
    std::string out;
    for (size_t i = 1; i < lines_.size(); ++i) {
      if (i > 1) out += '\n';
      out += line(i).text;
    }
    text_ = std::move(out);
  }
  return *text_;
}

std::vector<noteLine> noteLines(const row& r, int64_t w) {
  NotesLayout layout;
  layout.layout(r, w);
  std::vector<noteLine> out;
  out.reserve(layout.size());
  for (size_t i = 0; i < layout.size(); ++i) out.push_back(layout.line(i));
  return out;
}

void scrollbar(Canvas& dst, const rect& panel, int64_t pos, int64_t max, int64_t view,
               int64_t total) {
  if (max <= 0 || total <= 0) return;
  const rect track{panel.x + panel.w - 8, panel.y + 6, 4, panel.h - 12};
  dst.fill(track, col(kAccent, 0.1));
  int64_t h = view * track.h / total;
  if (h < 18) h = 18;
  if (h > track.h) h = track.h;
  const int64_t y = track.y + pos * (track.h - h) / max;
  dst.fill(rect{track.x, y, 4, h}, col(kAccent, 0.55));
}

}  // namespace launcher
