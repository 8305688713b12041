#include "launcher/ui/notes.h"

#include <cstdio>

#include "launcher/ui/style.h"
#include "launcher/ui/ui.h"
#include "base/text.h"

namespace launcher {

namespace {

using namespace style;

noteLine make(std::string text, double size, int64_t indent, Hue c, int64_t gap) {
  return noteLine{std::move(text), size, indent, c.r, c.g, c.b, gap};
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::vector<std::string> wrap(std::string_view s, double size, double maxW) {
  auto n = static_cast<int64_t>(maxW / (size * 0.6));
  if (n < 8) n = 8;
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view para = s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      while (i < para.size() && isSpace(para[i])) ++i;
      size_t j = i;
      while (j < para.size() && !isSpace(para[j])) ++j;
      if (j == i) break;
      std::string_view word = para.substr(i, j - i);
      if (line.empty()) {
        line = word;
      } else if (static_cast<int64_t>(line.size() + 1 + word.size()) > n) {
        out.push_back(std::move(line));
        line = word;
      } else {
        line += ' ';
        line += word;
      }
      i = j;
    }
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<noteLine> noteLines(const row& r, int64_t w) {
  std::vector<noteLine> lines;
  const std::string& title = r.b.Short.empty() ? r.b.Version : r.b.Short;
  lines.push_back(make(clip(title, 16, static_cast<double>(w - 32)), 16, 0, kTitle, 12));
  // What INSTALL will fetch: a patch, the rest of a kept part, or the damaged
  // blocks of a repair cost less than the build. An intact installed build
  // downloads nothing: its size is what it takes on the disk.
  if (r.b.Size > 0) {
    char buf[64];
    const int64_t bytes = r.fetch >= 0 ? r.fetch : r.b.Size;
    if (r.damaged) {
      // A repair fetches the damaged blocks: a few kilobytes are not "0 MB".
      std::snprintf(buf, sizeof buf, "%lld MB download (repair)", static_cast<long long>(base::WholeMB(bytes)));
    } else if (r.installed) {
      std::snprintf(buf, sizeof buf, "%.0f MB on disk", static_cast<double>(r.b.Size) / base::kMB);
    } else {
      std::snprintf(buf, sizeof buf, "%.0f MB download", static_cast<double>(bytes) / base::kMB);
    }
    lines.push_back(make(buf, 10, 0, kDim, 8));
  }
  for (auto& l : wrap(r.b.Notes, 11, static_cast<double>(w - 32))) lines.push_back(make(std::move(l), 11, 0, kNotesText, 0));
  lines.back().gapAfter = 12;
  for (const auto& sec : r.b.Sections) {
    if (!sec.Heading.empty()) lines.push_back(make(sec.Heading, 11, 0, kAccent, 4));
    for (const auto& ln : sec.Lines) {
      const Hue c = ln.size() >= 2 && ln.starts_with("- ") ? kItem : kNotesText;
      for (auto& l : wrap(ln, 10, static_cast<double>(w - 40))) lines.push_back(make(std::move(l), 10, 8, c, 0));
    }
    lines.back().gapAfter = 8;
  }
  return lines;
}

void scrollbar(Canvas& dst, const rect& panel, int64_t pos, int64_t max, int64_t view, int64_t total) {
  if (max <= 0 || total <= 0) return;
  const rect track{panel.x + panel.w - 8, panel.y + 6, 4, panel.h - 12};
  dst.fill(track, col(kAccent, 0.1));
  int64_t h = view * track.h / total;
  if (h < 18) h = 18;
  if (h > track.h) h = track.h;
  const int64_t y = track.y + pos * (track.h - h) / max;
  dst.fill(rect{track.x, y, 4, h}, col(kAccent, 0.55));
}

void ui::drawNotes(Canvas& screen, const row& r) {
  const auto lines = noteLines(r, pr.w);
  int64_t total = 0;
  for (const auto& l : lines) total += l.lineH();
  noteMax = std::max<int64_t>(0, total - noteView);
  noteY = clampInt(noteY, 0, noteMax);
  int64_t y = 0;
  for (const auto& l : lines) {
    const int64_t sy = noteTop + y - noteY;
    if (sy >= noteBandTop && sy + static_cast<int64_t>(l.size) <= noteBandBottom) {
      screen.draw(l.text, static_cast<double>(noteTextX + l.indent), static_cast<double>(sy), l.size,
                  col(l.r, l.g, l.b, 0.9));
    }
    y += l.lineH();
  }
  scrollbar(screen, pr, noteY, noteMax, noteView, total);
}

}  // namespace launcher
