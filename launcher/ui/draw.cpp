// One frame of the screen, painted from scratch in painter's order from what
// view.cpp decided it shows; the launcher update banner is painted last.

#include <cmath>
#include <tuple>

#include "launcher/canvas/canvas.h"
#include "launcher/canvas/style.h"
#include "launcher/ui/notes.h"
#include "launcher/ui/ui.h"

namespace launcher {

using namespace style;

namespace {

void drawStars(Canvas& screen, const Frame& f) {
  for (size_t i = 0; i < f.stars.size(); ++i) {
    const double a = std::fabs(std::sin(static_cast<double>(i))) * 0.28 + 0.1;
    screen.fillF(f.stars[i], std::fmod(79.3 * static_cast<double>(i), 600), 1, 1, col(kStar, a));
  }
}

void drawClose(Canvas& screen, const Frame& f) {
  screen.fill(xr, col(kCloseFill, f.xHover ? 0.18 : 0.06));
  screen.stroke(xr, 1.2f, col(kCloseEdge, f.xHover ? 0.95 : 0.45));
  // The cross: for each direction d of (-1, -1) and (-1, 1), a line from the
  // centre + 7d to the centre - 7d.
  constexpr double xcx = 870, xcy = 34;
  for (double dy : {-1.0, 1.0}) {
    screen.line(xcx - 7, xcy + 7 * dy, xcx + 7, xcy - 7 * dy, 1.8, col(kCloseCross, 0.85));
  }
}

void drawStatus(Canvas& screen, const Frame& f) {
  std::string status = f.status.text;
  Hue hue = kStatus;
  if (f.status.tone == StatusLine::Tone::checking) {
    status += std::string(static_cast<size_t>(std::max<int64_t>(0, f.dots)), '.');
    hue = kDim;
  } else if (f.status.tone == StatusLine::Tone::failure) {
    hue = kDanger;
  }
  screen.draw(clipBytes(status, 117), 28, 70, 12, col(hue, 0.95));
}

void drawList(Canvas& screen, const Frame& f) {
  screen.fill(lr, col(kPanel, 0.6));
  screen.stroke(lr, 1, col(kAccent, 0.18));
  if (f.emptyText) {
    screen.draw("nothing installed and nothing offered", 218, 301, 12, col(kDim, 0.7),
                Align::center);
  }
  for (const RowLook& r : f.rows) {
    const rect rr = rowRect(r.index - f.scrollY);
    screen.fill(rr, col(kRow, r.fill));
    screen.stroke(rr, 1.2f, col(kAccent, r.edge));
    if (r.selected) screen.fill(rect{rr.x, rr.y, 3, rr.h}, col(kAccent, 0.9));
    const auto top = static_cast<double>(rr.y);
    screen.draw(r.label, 46, top + 8, 15, col(kText, 1));
    screen.draw(r.shortText, 46, top + 29, 10, col(kDim, 0.8));
    if (!r.tag.empty()) screen.draw(r.tag, 390, top + 16, 10, col(r.tagHue, 0.95), Align::end);
  }
}

// A push button; its label of `size` pixels with its top `top` below the
// button's.
void drawButton(Canvas& screen, const Frame& f, const rect& r, const a11y::Button& b, Hue h,
                double size = 14, int64_t top = 17) {
  double a = 0.1, edge = 0.55, txt = 0.95;
  if (r.has(f.mx, f.my) && b.sensitive) a = 0.2, edge = 0.95;
  if (!b.sensitive) h = kDisabled, edge = 0.3, txt = 0.45;
  screen.fill(r, col(h.r * 0.5, h.g * 0.5, h.b * 0.5, a));
  screen.stroke(r, 1.5f, col(h, edge));
  screen.draw(b.label, static_cast<double>(r.x + r.w / 2), static_cast<double>(r.y + top), size,
              col(h, txt), Align::center);
}

// The buttons beside a failed run's notice, small enough for its line; their
// ground hides the notes beneath.
void drawFailureButtons(Canvas& screen, const Frame& f) {
  for (const auto& [r, b, h] : {std::tuple{copyLogBtn, &f.buttons.copyLog, kAccent},
                                std::tuple{playOtherBtn, &f.buttons.playOther, kGood}}) {
    if (!b->shown) continue;
    screen.fill(r, col(kPanel, 0.95));
    drawButton(screen, f, r, *b, h, 11, 5);
  }
}

void drawBarOrNotice(Canvas& screen, const Frame& f) {
  if (f.bar) {
    screen.fill(br, col(kPanel, 0.8));
    screen.stroke(br, 1, col(kAccent, 0.4));
    screen.fill(rect{30, 486, static_cast<int64_t>(840 * f.part), 20},
                col(f.paused ? kDim : kGood, 0.75));
    screen.draw(f.barText, 450, 490, 11, col(kText, 1), Align::center);
  } else if (f.failure) {
    screen.draw(screen.fit(f.notice, 11, f.noticeRoom), static_cast<double>(noticeX), 490, 11,
                col(kDanger, 0.95));
    drawFailureButtons(screen, f);
  } else if (!f.notice.empty()) {
    // Cut where the bar's rectangle ends, as measured in the fonts that draw it
    // (a notice in another script is as wide as its glyphs, not its bytes).
    screen.draw(screen.fit(f.notice, 11, f.noticeRoom), static_cast<double>(noticeX), 490, 11,
                col(kNotice, 0.85));
  }
}

// The banner and the focus ring, painted over everything (the ring goes around
// the banner too).
void drawOnTop(Canvas& screen, const Frame& f) {
  if (f.banner) {
    const double a = f.bannerHover ? 0.22 : 0.1, e = f.bannerHover ? 0.95 : 0.55;
    screen.fill(bannerRect, col(kBannerFill, a));
    screen.stroke(bannerRect, 1.2f, col(kBannerEdge, e));
    screen.draw(f.bannerText, 28, 567, 12, col(kBannerText, 0.95));
  }
  // The focus ring, only once the player has pressed Tab.
  if (f.focus != a11y::Control::none) {
    const rect c = controlRect(f.focus);
    screen.stroke(rect{c.x - 3, c.y - 3, c.w + 6, c.h + 6}, 2, col(kFocusRing, 0.95));
  }
}

}  // namespace

void ui::drawNotes(Canvas& screen, const Frame& f) {
  screen.fill(pr, col(kPanel, 0.6));
  screen.stroke(pr, 1, col(kAccent, 0.18));
  auto shown = notesShown(*f.snap, f.sel, f.fullText);
  // With no selected row the panel stays empty and noteMax keeps its value.
  if (!shown) return;
  notes_.layout(*shown, pr.w);
  noteMax = std::max<int64_t>(0, notes_.total() - noteView);
  noteY = clampInt(noteY, 0, noteMax);
  // Only the lines wholly inside the band are painted: from the first whose top
  // lies in it to the last that ends in it.
  for (size_t i = notes_.firstAtOrBelow(noteY - (noteTop - noteBandTop)); i < notes_.size(); ++i) {
    const int64_t sy = noteTop + notes_.top(i) - noteY;
    if (sy > noteBandBottom) break;
    const noteLine l = notes_.line(i);
    if (sy >= noteBandTop && sy + static_cast<int64_t>(l.size) <= noteBandBottom) {
      screen.draw(l.text, static_cast<double>(noteTextX + l.indent), static_cast<double>(sy),
                  l.size, col(l.r, l.g, l.b, 0.9));
    }
  }
  scrollbar(screen, pr, noteY, noteMax, noteView, notes_.total());
}

void ui::Draw(Canvas& screen) {
  Frame f = frameNow(screen.serial(), snapshot());
  if (f == painted_) return;  // the canvas already shows exactly this frame
  screen.clear(kBackground);
  drawStars(screen, f);
  screen.draw("AMBREVAST", 28, 26, 30, col(kTitle, 1));
  screen.draw("LAUNCHER", 232, 36, 14, col(kAccent, 0.7));
  drawClose(screen, f);
  drawStatus(screen, f);
  drawList(screen, f);
  drawNotes(screen, f);
  drawButton(screen, f, refreshBtn, f.buttons.refresh, kAccent);
  drawButton(screen, f, removeBtn, f.buttons.remove, kDanger);
  drawButton(screen, f, playBtn, f.buttons.play, f.buttons.playing ? kGood : kWarm);
  drawBarOrNotice(screen, f);
  drawOnTop(screen, f);
  // The frame's noteY is the one clamped by the notes just painted.
  f.noteY = noteY;
  painted_ = std::move(f);
}

}  // namespace launcher
