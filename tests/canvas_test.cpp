// The canvas paints a frame over the last one only where a call changed: each
// frame so painted must hold exactly the pixels of the same frame painted from
// scratch, and the boxes it reports must hold every pixel that changed.

#include "launcher/canvas/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/screen.h"

namespace launcher {
namespace {

using namespace testing_support;

// Copies the pixels of a canvas into `out`, row by row.
void image(Canvas& c, std::vector<uint32_t>& out) {
  out.resize(static_cast<size_t>(c.width()) * c.height());
  const uint8_t* px = c.pixels();
  for (int y = 0; y < c.height(); ++y) {
    std::memcpy(&out[static_cast<size_t>(y) * c.width()], px + static_cast<size_t>(y) * c.stride(),
                static_cast<size_t>(c.width()) * 4);
  }
}

// The first pixel where the images of `a` and `b` differ, as "x,y", or "" when
// none does.
std::string firstDifference(Canvas& a, Canvas& b) {
  const uint8_t *pa = a.pixels(), *pb = b.pixels();
  const size_t row = static_cast<size_t>(a.width()) * 4;
  for (int y = 0; y < a.height(); ++y) {
    const auto* ra = reinterpret_cast<const uint32_t*>(pa + static_cast<size_t>(y) * a.stride());
    const auto* rb = reinterpret_cast<const uint32_t*>(pb + static_cast<size_t>(y) * b.stride());
    if (std::memcmp(ra, rb, row) == 0) continue;
    for (int x = 0; x < a.width(); ++x) {
      if (ra[x] != rb[x]) return std::to_string(x) + "," + std::to_string(y);
    }
  }
  return "";
}

constexpr RGBA kBackground{8, 10, 20, 255};

// Frame k of a sequence that changes something of every kind of call from one
// frame to the next: star positions at fractions of a pixel, colours, a stroke's
// width, a line's end, texts that grow, shrink, move and change alignment, and
// calls that come and go. Without `begin`, the calls after the frame's clear.
void frame(Canvas& c, int k, bool begin = true) {
  if (begin) c.clear(kBackground);
  for (int i = 0; i < 40; ++i) {
    const double x = std::fmod(137.5 * i + k * 0.37, 900),
                 y = std::fmod(79.3 * i + (i % 3 == 0 ? k * 0.21 : 0), 600);
    c.fillF(x, y, 1, 1, col(0.7, 0.85, 1, std::fabs(std::sin(i)) * 0.28 + 0.1));
  }
  c.draw("AMBREVAST", 28, 26, 30, col(0.85, 0.94, 1, 1));
  c.fill(rect{28, 96, 380, 410}, col(0.02, 0.04, 0.08, 0.6));
  c.stroke(rect{28, 96, 380, 410}, 1, col(0.48, 0.88, 1, 0.18));
  for (int r = 0; r < 7; ++r) {
    const rect row{34, 102 + 56 * r, 368, 50};
    const bool hover = r == k % 9;
    c.fill(row, col(0.3, 0.52, 0.72, hover ? 0.1 : 0.05));
    c.stroke(row, hover ? 1.2f : 1.5f, col(0.48, 0.88, 1, hover ? 0.45 : 0.22));
    if (r == (k / 3) % 7) c.fill(rect{row.x, row.y, 3, row.h}, col(0.48, 0.88, 1, 0.9));
    c.draw("beta 1." + std::to_string(r), 46, row.y + 8, 15, col(0.9, 0.96, 1, 1));
    c.draw(std::string(static_cast<size_t>((k + r) % 30), 'w'), 46, row.y + 29, 10,
           col(0.62, 0.72, 0.86, 0.8));
    c.draw("LATEST", 390, row.y + 16, 10, col(0.42, 0.95, 0.55, 0.95), Align::end);
  }
  c.line(863, 27 + k % 4, 877, 41, 1.8, col(1, 0.68, 0.62, 0.85));
  c.line(863.5, 41, 877 - (k % 5) * 0.3, 27, 1.8, col(1, 0.68, 0.62, 0.85));
  if (k % 4 == 1) c.fill(rect{600, 526, 272, 50}, col(0.5, 0.39, 0.21, 0.2));
  c.draw("downloading 1.3  " + std::to_string(k * 7 % 101) + "%", 450 + (k % 3), 490, 11,
         col(0.9, 0.96, 1, 1), Align::center);
  // Text the built-in font cannot draw alone, shaped through the system's fonts:
  // other scripts, right to left, colour emoji, each with Latin beside it, under
  // the fill that follows.
  static const char* const kShaped[] = {"日本語のノート 1.2", "العربية 1.2", "עברית 1.2",
                                        "emoji 🎮 ✨ ok", "한국어 中文"};
  c.draw(kShaped[k % 5], 450 + (k % 4) * 0.5, 478 + (k % 3), 11 + k % 3, col(1, 0.72, 0.55, 0.9),
         static_cast<Align>(k % 3));
  // A fill over part of a text painted before it, at whole and half pixels.
  c.fillF(440 + k % 7 + (k % 2) * 0.5, 488, 30, 8.5, col(1, 1, 1, 0.3));
  c.draw(k % 2 ? "\xff bad bytes \xc3" : "caf\xc3\xa9 \xe2\x80\x94 ok", 424 + k % 6, 120 + 0.5 * k,
         12 + k % 3, col(0.85, 0.92, 1, 0.85));
  if (k % 5 == 2) c.draw("a banner over the buttons", 28, 567, 12, col(1, 0.9, 0.6, 0.95));
}

class Canvas_ : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Canvas_, FramesOverTheLastOneMatchFramesFromScratch) {
  const auto [w, h] = GetParam();
  Canvas over, scratch, byCall;
  over.resize(w, h);
  scratch.resize(w, h);
  byCall.resize(w, h);
  std::vector<uint32_t> last, now;
  image(over, last);
  over.takeChanged();
  for (int k = 0; k < 40; ++k) {
    frame(over, k);
    scratch.repaintAll();
    frame(scratch, k);
    // The plain way: every call painted as it comes, in order (calls that follow
    // a painted frame are).
    byCall.clear(kBackground);
    byCall.pixels();
    frame(byCall, k, false);
    ASSERT_EQ(firstDifference(scratch, byCall), "") << "frame " << k << " at " << w << "x" << h;
    ASSERT_EQ(firstDifference(over, scratch), "") << "frame " << k << " at " << w << "x" << h;
    image(over, now);
    // Every pixel that changed lies in a box the canvas reported.
    const std::vector<PixelBox> changed = over.takeChanged();
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i] == last[i]) continue;
      const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
      ASSERT_TRUE(std::any_of(
          changed.begin(), changed.end(),
          [&](const PixelBox& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; }))
          << "frame " << k << ": " << x << "," << y << " changed unreported";
    }
    last.swap(now);
  }
}

// The window's usual size, twice it, one and a half times (some edges on whole
// pixels, some not), and sizes that scale by fractions and letterbox on either
// side.
INSTANTIATE_TEST_SUITE_P(Sizes, Canvas_,
                         testing::Values(std::pair{900, 600}, std::pair{1800, 1200},
                                         std::pair{1350, 900}, std::pair{1000, 700},
                                         std::pair{1337, 611}));

// A line cut to a width ends in an ellipsis where the width ends: measured as
// drawn, between characters, never wider than the width.
TEST(CanvasFit, CutsWhereTheWidthEndsWithAnEllipsis) {
  Canvas c;
  const std::string line(127, 'a');  // 127 x 6.6 = 838.2 pixels at size 11
  const std::string e3 = "\xc3\xa9\xc3\xa9\xc3\xa9";
  const std::vector<std::tuple<std::string, double, std::string>> cases = {
      {line, 844, line},
      {line + "b", 844, std::string(126, 'a') + "\u2026"},
      {std::string(100000, 'a'), 844, std::string(126, 'a') + "\u2026"},
      {"abc   def", 6.6 * 5, "abc\u2026"},       // the blanks at the cut go
      {e3 + e3, 6.6 * 4 + 0.01, e3 + "\u2026"},  // whole characters only
      {"abc", 3, ""},                            // not even the ellipsis fits
      {"", 0, ""},
  };
  for (const auto& [s, width, want] : cases) {
    const std::string got = c.fit(s, 11, width);
    EXPECT_EQ(got, want) << s << " in " << width;
    EXPECT_LE(c.advance(got, 11), width + 1e-9);
  }
}

TEST(CanvasChanges, ReportOnlyWhatMayHaveChanged) {
  Canvas c;
  EXPECT_EQ(c.takeChanged(), (std::vector<PixelBox>{{0, 0, 900, 600}}));  // a new image
  frame(c, 0);
  EXPECT_EQ(c.takeChanged(), (std::vector<PixelBox>{{0, 0, 900, 600}}));  // its first frame
  frame(c, 0);
  EXPECT_TRUE(c.takeChanged().empty()) << "the same frame again";
  // One star moved by a pixel: a few pixels around it, not the screen.
  c.clear(RGBA{8, 10, 20, 255});
  c.fillF(100, 100, 1, 1, col(1, 1, 1, 1));
  c.pixels();
  c.takeChanged();
  c.clear(RGBA{8, 10, 20, 255});
  c.fillF(101, 100, 1, 1, col(1, 1, 1, 1));
  int64_t area = 0;
  for (const PixelBox& b : c.takeChanged()) area += int64_t{b.x1 - b.x0} * (b.y1 - b.y0);
  EXPECT_GT(area, 1);
  EXPECT_LE(area, 32);
  EXPECT_EQ(c.at(100, 100), (RGBA{8, 10, 20, 255}));
  EXPECT_EQ(c.at(101, 100), (RGBA{255, 255, 255, 255}));
  // Drawing more over a frame paints it and reports where.
  c.fill(rect{10, 20, 5, 5}, col(1, 0, 0, 1));
  EXPECT_EQ(c.at(12, 22), (RGBA{255, 0, 0, 255}));
  const auto more = c.takeChanged();
  ASSERT_EQ(more.size(), 1u);
  EXPECT_TRUE(more[0].x0 <= 10 && more[0].x1 >= 15 && more[0].y0 <= 20 && more[0].y1 >= 25);
  c.resize(450, 300);
  EXPECT_EQ(c.takeChanged(), (std::vector<PixelBox>{{0, 0, 450, 300}}));
}

class CanvasScreen : public testing::TestWithParam<std::pair<int, int>>, public ScreenFixture {};

TEST_P(CanvasScreen, TickByTickMatchesFramesFromScratch) {
  const auto [w, h] = GetParam();
  netwire::Manifest m;
  m.Latest = "1.2";
  for (const char* v : {"1.0", "1.1", "1.2"}) {
    netwire::Build b = offered(v, "a short text");
    b.Notes = "notes of " + std::string(v) +
              " that run long enough to wrap across the panel more than once";
    m.Builds.push_back(b);
  }
  publish(m);
  auto u = screen();
  Canvas over, scratch;
  over.resize(w, h);
  scratch.resize(w, h);
  // The pointer crosses the rows and the buttons while the stars drift.
  for (int t = 0; t < 240; ++t) {
    u->Update(at(20 + t * 3 % 860, 90 + t * 7 % 500));
    u->Draw(over);
    scratch.repaintAll();
    u->Draw(scratch);
    ASSERT_EQ(firstDifference(over, scratch), "") << "tick " << t << " at " << w << "x" << h;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CanvasScreen,
                         testing::Values(std::pair{900, 600}, std::pair{1800, 1200},
                                         std::pair{1350, 900}, std::pair{1000, 700}));

}  // namespace
}  // namespace launcher
