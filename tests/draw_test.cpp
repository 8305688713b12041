// Painting, probed headless: frames of chosen states rendered into an image, and
// pixels checked where the geometry fixes their colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/stamp.h"
#include "launcher/canvas/canvas.h"
#include "launcher/store/store.h"
#include "launcher/ui/notes.h"
#include "tests/support/fonts.h"
#include "tests/support/range_server.h"
#include "tests/support/screen.h"
#include "tests/support/settings.h"

namespace launcher {
namespace {

using namespace testing_support;

constexpr RGBA kBackground{8, 10, 20, 255};

}  // namespace

// Prints colours readably in failures.
void PrintTo(const RGBA& c, std::ostream* o) {
  *o << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

namespace {

// Premultiplied source-over with 8-bit rounding, as the rasteriser composes.
RGBA over(RGBA dst, RGBA src) {
  auto ch = [&](uint8_t d, uint8_t s) {
    unsigned t = d * (255u - src.a) + 0x80;
    return static_cast<uint8_t>(std::min(255u, s + ((t + (t >> 8)) >> 8)));
  };
  return RGBA{ch(dst.r, src.r), ch(dst.g, src.g), ch(dst.b, src.b), ch(dst.a, src.a)};
}

TEST(Colour, PremultipliedAndTruncated) {
  EXPECT_EQ(col(0.48, 0.88, 1, 0.7), (RGBA{85, 157, 178, 178}));
  EXPECT_EQ(col(0.85, 0.94, 1, 1), (RGBA{216, 239, 255, 255}));
  EXPECT_EQ(col(2, -1, 0.5, 1.5), (RGBA{255, 0, 127, 255}));
  EXPECT_EQ(col(1, 1, 1, 0), (RGBA{0, 0, 0, 0}));
  EXPECT_EQ(clamp01(-0.1), 0);
  EXPECT_EQ(clamp01(1.1), 1);
  EXPECT_EQ(clamp01(0.3), 0.3);
}

TEST(Clip, ByteLimits) {
  EXPECT_EQ(clip(std::string(117, 'a'), 12, 842.4 + 0.01), std::string(117, 'a'));
  EXPECT_EQ(clipBytes(std::string(200, 'e'), 117), std::string(115, 'e') + "..");
  EXPECT_EQ(clipBytes(std::string(42, 's'), 41), std::string(39, 's') + "..");
  EXPECT_EQ(clipBytes("abc", 2), "");
  EXPECT_EQ(clipBytes("abc", 3), "abc");
  EXPECT_EQ(clip("abcdef", 10, 30), "abc..");
  EXPECT_EQ(clipBytes("\xc3\xa9\xc3\xa9\xc3\xa9", 5), "\xc3\xa9\xc3..");  // cuts inside a character
}

class Paint : public testing::Test, public ScreenFixture {
 protected:
  Canvas canvas;
  void frame(ui& u) { u.Draw(canvas); }
  // The composed colour of `layers` over the background.
  static RGBA composed(std::initializer_list<RGBA> layers) {
    RGBA c = kBackground;
    for (auto l : layers) c = over(c, l);
    return c;
  }
  void expectPixel(ui& u, int x, int y, RGBA want) {
    ASSERT_FALSE(nearStar(x, y, u.tick)) << x << "," << y;
    EXPECT_EQ(canvas.at(x, y), want) << "at " << x << "," << y;
  }
};

TEST_F(Paint, EmptyScreen) {
  srv.status("/manifest.json", 404);
  auto u = screen();
  u->mx = u->my = -1;
  frame(*u);
  const RGBA panel = col(0.02, 0.04, 0.08, 0.6);
  expectPixel(*u, 5, 590, kBackground);
  expectPixel(*u, 100, 150, composed({panel}));
  expectPixel(*u, 500, 150, composed({panel}));
  // The close button, not hovered, then hovered.
  expectPixel(*u, 858, 45, composed({col(0.9, 0.45, 0.4, 0.06)}));
  u->mx = 860, u->my = 40;
  frame(*u);
  expectPixel(*u, 858, 45, composed({col(0.9, 0.45, 0.4, 0.18)}));
  // The empty-list text is painted (somewhere on its line) when not loading.
  bool text = false;
  for (int x = 100; x < 340; ++x) text = text || canvas.at(x, 308) != composed({panel});
  EXPECT_TRUE(text);
  // REMOVE and INSTALL are disabled: grey, no hover.
  u->mx = playBtn.x + 5, u->my = playBtn.y + 5;
  frame(*u);
  expectPixel(*u, playBtn.x + 5, playBtn.y + 5,
              composed({col(0.42 * 0.5, 0.47 * 0.5, 0.55 * 0.5, 0.1)}));
  // REFRESH is enabled and hovers.
  u->mx = refreshBtn.x + 5, u->my = refreshBtn.y + 5;
  frame(*u);
  expectPixel(*u, refreshBtn.x + 5, refreshBtn.y + 5, composed({col(0.24, 0.44, 0.5, 0.2)}));
}

TEST_F(Paint, LoadingHidesTheEmptyListText) {
  srv.stall("/manifest.json");
  launcher::UiOptions o;
  o.settings = testSettings(key.pubHex());
  auto u = newUI(srv.url("/manifest.json"), false, o);
  frame(*u);
  const RGBA panel = composed({col(0.02, 0.04, 0.08, 0.6)});
  for (int x = 100; x < 340; ++x) {
    if (!nearStar(x, 308, u->tick)) {
      EXPECT_EQ(canvas.at(x, 308), panel) << x;
    }
  }
}

TEST_F(Paint, RowsSelectionProgressAndBanner) {
  netwire::Manifest m;
  m.Schema = 1;
  m.Latest = "2.0";
  m.Builds = {offered("2.0", "new"), offered("1.0", "old")};
  // 2.0 downloads from a server that sends a quarter of it and then nothing.
  m.Builds[0].URL = "builds/2.0";
  m.Builds[0].Size = 1000;
  m.Builds[0].SHA256 = std::string(64, 'a');
  srv.stall("/builds/2.0", std::string(250, 'x'));
  offerLauncher(m);
  publish(m);
  installFake("1.0");
  auto u = screen();
  u->mx = u->my = -1;
  u->sel = 1;
  frame(*u);
  const rect r0 = rowRect(0), r1 = rowRect(1);
  const RGBA panel = col(0.02, 0.04, 0.08, 0.6);
  // The selected row has its accent bar and selected fill; the other does not.
  expectPixel(*u, r1.x + 1, r1.y + 25,
              composed({panel, col(0.3, 0.52, 0.72, 0.14), col(0.48, 0.88, 1, 0.9)}));
  expectPixel(*u, r1.x + 200, r1.y + 45, composed({panel, col(0.3, 0.52, 0.72, 0.14)}));
  expectPixel(*u, r0.x + 200, r0.y + 45, composed({panel, col(0.3, 0.52, 0.72, 0.05)}));
  // The selected row keeps its look while hovered; the other row hovers.
  u->mx = r1.x + 200, u->my = r1.y + 45;
  frame(*u);
  expectPixel(*u, r1.x + 200, r1.y + 45, composed({panel, col(0.3, 0.52, 0.72, 0.14)}));
  u->mx = r0.x + 200, u->my = r0.y + 45;
  frame(*u);
  expectPixel(*u, r0.x + 200, r0.y + 45, composed({panel, col(0.3, 0.52, 0.72, 0.1)}));

  // The banner covers the buttons' lower 16 pixels.
  const RGBA banner = col(1, 0.82, 0.35, 0.1);
  u->mx = u->my = -1;
  frame(*u);
  expectPixel(*u, 400, 570, composed({banner}));
  expectPixel(*u, refreshBtn.x + 5, 570, composed({col(0.24, 0.44, 0.5, 0.1), banner}));

  // A running install: progress bar of int(840 * frac) pixels, buttons disabled.
  u->sel = 0;
  u->Update(clickOn(playBtn));  // INSTALL 2.0
  u->mx = u->my = -1;
  const std::shared_ptr<progress> p = u->snapshot()->prog;
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(waitFor([&] { return p->done.load() == 250 && p->Stage() == "downloading"; }));
  frame(*u);
  const RGBA barBack = col(0.02, 0.04, 0.08, 0.8);
  const RGBA bar = col(0.42, 0.95, 0.55, 0.75);
  // Both panels reach down under the bar; between them only the bar is painted.
  expectPixel(*u, 31, 500, composed({panel, barBack, bar}));
  expectPixel(*u, 30 + 209, 500, composed({panel, barBack, bar}));
  expectPixel(*u, 30 + 210, 500, composed({panel, barBack}));
  expectPixel(*u, 415, 487, composed({barBack}));
  expectPixel(*u, refreshBtn.x + 5, refreshBtn.y + 5, composed({col(0.21, 0.235, 0.275, 0.1)}));
  // A done count beyond the total draws a full bar.
  p->done = 5000;
  u->tick++;  // a frame that differs from the last
  frame(*u);
  expectPixel(*u, 30 + 839, 500, composed({panel, barBack, bar}));
  expectPixel(*u, 415, 487, composed({barBack, bar}));
}

// A notice longer than the bar's rectangle is cut where the rectangle ends, as
// wide as its glyphs (not its bytes), and stays whole for the accessibility bus.
TEST_F(Paint, ALongNoticeIsCutWhereTheBarsRectangleEnds) {
  RangeServer server;
  server.setBody("#!/bin/sh\n");
  netwire::Manifest m;
  m.Schema = 1;
  m.Latest = "1.0";
  m.Builds = {offered("1.0")};
  m.Builds[0].URL = server.url();
  m.Builds[0].SHA256 = sha256Hex("#!/bin/sh\n");
  publish(m);
  auto u = screen();
  u->mx = u->my = -1;
  std::vector<std::string> words = {std::string(200, 'w')};
  if (installedFontDraws(U"あ")) {
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "あ";  // 300 bytes, each glyph about 11 pixels
    words.push_back(wide);
  }
  for (const std::string& w : words) {
    server.answerNext("404 " + w);  // the server's words end up in the notice
    u->Update(clickOn(playBtn));
    ASSERT_TRUE(waitFor([&] { return notice(*u).ends_with(w); })) << notice(*u);
    u->Update(at(-1, -1));
    EXPECT_EQ(u->accessibleModel().notice, "download failed: server said 404 " + w);
    u->tick++;
    frame(*u);
    // The rightmost bright pixel of the notice's line: near the rectangle's end.
    int right = -1;
    for (int y = br.y; y < br.y + br.h; ++y) {
      for (int x = 0; x < winW; ++x) {
        if (canvas.at(x, y).r > 120) right = std::max(right, x);
      }
    }
    EXPECT_GT(right, br.x + br.w - 24) << w.size();
    EXPECT_LT(right, br.x + br.w) << w.size();
  }
}

TEST_F(Paint, StarsLandWhereTheirUnitSquaresCoverAPixelCentre) {
  // Stars are painted at whole pixels so that frames can be compared; every
  // pixel stays where a square at the star's exact position puts it.
  srv.status("/manifest.json", 404);
  auto u = screen();
  u->mx = u->my = -1;
  Canvas exact;
  for (int64_t tick = 0; tick < 600; tick += 7) {
    u->tick = tick;
    frame(*u);
    exact.clear(kBackground);
    for (int i = 0; i < 90; ++i) {
      const double x = std::fmod(137.5 * i + static_cast<double>(tick) * 0.12, 900);
      exact.fillF(x, std::fmod(79.3 * i, 600), 1, 1,
                  col(0.7, 0.85, 1, std::fabs(std::sin(i)) * 0.28 + 0.1));
    }
    // Where nothing but stars is painted: the left margin, the gap between the
    // panels and the strip above the buttons.
    for (const rect& r : {rect{0, 0, 27, 600}, rect{409, 96, 14, 410}, rect{0, 509, 900, 16}}) {
      for (int64_t y = r.y; y < r.y + r.h; ++y) {
        for (int64_t x = r.x; x < r.x + r.w; ++x) {
          ASSERT_EQ(canvas.at(int(x), int(y)), exact.at(int(x), int(y)))
              << "tick " << tick << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(Paint, LargerFramesAreDrawnAtTheirOwnSize) {
  installFake("1.0");
  srv.status("/manifest.json", 404);
  auto u = screen();
  u->mx = u->my = -1;
  frame(*u);
  Canvas big;
  big.resize(1800, 1200);
  u->Draw(big);
  // Flat areas land on the same colours, each logical pixel a 2 x 2 block.
  const std::pair<int, int> flat[] = {
      {100, 150}, {500, 150}, {858, 45}, {5, 590}, {refreshBtn.x + 5, refreshBtn.y + 5}};
  for (auto [x, y] : flat) {
    ASSERT_FALSE(nearStar(x, y, u->tick));
    for (int d : {0, 1}) EXPECT_EQ(big.at(2 * x + d, 2 * y + d), canvas.at(x, y)) << x << "," << y;
  }
  // Text is drawn at twice the size, not enlarged: its edges fall inside logical
  // pixels, which an enlarged image never shows.
  int finer = 0;
  for (int y = 26; y < 60; ++y) {
    for (int x = 28; x < 200; ++x) {
      const RGBA c = big.at(2 * x, 2 * y);
      finer += big.at(2 * x + 1, 2 * y) != c || big.at(2 * x, 2 * y + 1) != c;
    }
  }
  EXPECT_GT(finer, 200);

  // A wider window: scaled by 1.5 and centred, black beside the screen.
  big.resize(1500, 900);
  u->Draw(big);
  EXPECT_EQ(big.box().x, 75);
  EXPECT_EQ(big.box().y, 0);
  EXPECT_EQ(big.at(10, 450), (RGBA{0, 0, 0, 255}));
  EXPECT_EQ(big.at(1490, 450), (RGBA{0, 0, 0, 255}));
  EXPECT_EQ(big.at(75 + 150, 225), canvas.at(100, 150));
}

TEST_F(Paint, StatusDotsFollowTheTick) {
  srv.stall("/manifest.json");
  launcher::UiOptions o;
  o.settings = testSettings(key.pubHex());
  auto u = newUI(srv.url("/manifest.json"), false, o);
  // "checking for updates" is 20 characters at 7.2 pixels: dots start at x 172.
  auto dots = [&](int64_t tick) {
    u->tick = tick;
    frame(*u);
    int lit = 0;
    for (int d = 0; d < 3; ++d) {
      bool any = false;
      for (int x = 172 + d * 7; x < 172 + d * 7 + 7; ++x) {
        for (int y = 76; y < 86; ++y)
          any = any || (canvas.at(x, y) != kBackground && !nearStar(x, y, tick));
      }
      lit += any;
    }
    return lit;
  };
  EXPECT_EQ(dots(0), 0);
  EXPECT_EQ(dots(20), 1);
  EXPECT_EQ(dots(79), 3);
  EXPECT_EQ(dots(80), 0);
}

TEST_F(Paint, AnExpiredListReadsAsAFailure) {
  netwire::Manifest m;
  m.Schema = 1;
  m.Latest = "1.0";
  m.Expires = "2026-12-15T03:04:05Z";
  m.Builds = {offered("1.0")};
  publish(m);
  clock.setWall(base::Stamp::Parse(m.Expires)->seconds + 1);
  auto u = screen();
  u->mx = u->my = -1;
  frame(*u);
  // The status line, drawn alone in the colour of a failure.
  Canvas want;
  want.clear(kBackground);
  want.draw("the update list expired on 2026-12-15T03:04:05Z", 28, 70, 12, col(1, 0.5, 0.45, 0.95));
  int differ = 0, lit = 0;
  for (int y = 66; y < 88; ++y) {
    for (int x = 20; x < 500; ++x) {
      if (nearStar(x, y, u->tick)) continue;
      differ += canvas.at(x, y) != want.at(x, y);
      lit += want.at(x, y) != kBackground;
    }
  }
  EXPECT_GT(lit, 500);
  EXPECT_EQ(differ, 0);
}

TEST_F(Paint, TheFocusRingShowsOnlyAfterTab) {
  netwire::Manifest m;
  m.Schema = 1;
  m.Latest = "1.0";
  m.Builds = {offered("1.0")};
  publish(m);
  auto u = screen();
  u->mx = u->my = -1;
  // A pixel just outside the list panel, where the ring goes.
  const int x = static_cast<int>(lr.x + lr.w / 2), y = static_cast<int>(lr.y - 3);
  frame(*u);
  const RGBA before = canvas.at(x, y);
  EXPECT_EQ(before, kBackground);
  Input tab;
  tab.mx = tab.my = -1;
  tab.tab = true;
  u->Update(tab);
  u->tick = 0;
  frame(*u);
  EXPECT_NE(canvas.at(x, y), before);
  EXPECT_GT(canvas.at(x, y).r, 200);  // white
}

TEST_F(Paint, InvalidTextDrawsWithoutHarm) {
  // A status line of bytes that are no text at all.
  RangeServer origin;
  origin.answerNext("503 bad \xff\xfe text \xc3");
  auto u = screenAt(origin.url());
  waitIdle(*u);
  ASSERT_NE(u->snapshot()->loadErr.find("\xff\xfe"), std::string::npos) << u->snapshot()->loadErr;
  frame(*u);
  frame(*u);  // the canvas still works after such text
  EXPECT_EQ(canvas.at(5, 590), kBackground);
}

// Notes in other scripts as the screen draws them, at scale 1 and 2: each line of
// the notes one character or two, an empty line after it, looked at where the
// laid-out lines put it.
class Scripts : public Paint {
 protected:
  // What a notes line put on the screen: over its band (the text column, the
  // line and the empty one below it), its pixels and which of them differ from
  // the panel.
  struct Ink {
    int w = 0, h = 0;
    std::vector<RGBA> px;
    std::vector<bool> on;
    bool at(int x, int y) const { return on[static_cast<size_t>(y) * w + x]; }
  };
  std::shared_ptr<ui> u;
  netwire::Build b = offered("1.0", "notes");

  void showNotes(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) b.Notes += l + "\n\n";
    netwire::Manifest m;
    m.Schema = 1;
    m.Latest = "1.0";
    m.Builds = {b};
    publish(m);
    u = screen();
    u->sel = 0;
    u->mx = u->my = -1;
  }

  // The ink of every notes line that holds text, drawn `scale` times larger.
  std::vector<Ink> inks(int scale) {
    canvas.resize(900 * scale, 600 * scale);
    frame(*u);
    const RGBA panel = composed({col(style::kPanel, 0.6)});
    row r;
    r.b = std::make_shared<netwire::Build>(b);
    const std::vector<noteLine> laid = noteLines(r, pr.w);
    std::vector<Ink> out;
    int64_t top = noteTop;
    for (size_t i = 0; i < laid.size(); top += laid[i].lineH(), ++i) {
      if (i == 0 || laid[i].text.empty()) continue;  // the title, the empty lines
      Ink ink;
      ink.w = static_cast<int>(pr.x + pr.w - 12 - noteTextX) * scale;
      ink.h = static_cast<int>(2 * laid[i].lineH()) * scale;
      for (int y = 0; y < ink.h; ++y) {
        for (int x = 0; x < ink.w; ++x) {
          const int px = static_cast<int>(noteTextX) * scale + x,
                    py = static_cast<int>(top) * scale + y;
          const RGBA c = canvas.at(px, py);
          ink.px.push_back(c);
          ink.on.push_back(c != panel && !nearStar(px / scale, py / scale, u->tick));
        }
      }
      out.push_back(std::move(ink));
    }
    return out;
  }

  // The smallest box around a line's ink: x0, y0, x1, y1 (x1 and y1 beyond it).
  static std::array<int, 4> bounds(const Ink& ink) {
    std::array<int, 4> b{ink.w, ink.h, 0, 0};
    for (int y = 0; y < ink.h; ++y) {
      for (int x = 0; x < ink.w; ++x) {
        if (ink.at(x, y))
          b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1), std::max(b[3], y + 1)};
      }
    }
    return b;
  }

  // True when the ink is a box: each of the four edges of its bounds is inked
  // along most of its length, as the frame that stands for a missing glyph is.
  static bool box(const Ink& ink) {
    const auto [x0, y0, x1, y1] = bounds(ink);
    if (x1 - x0 < 3 || y1 - y0 < 3) return false;
    auto inked = [&](int ax, int ay, int dx, int dy, int n) {
      int k = 0;
      for (int i = 0; i < n; ++i) k += ink.at(ax + i * dx, ay + i * dy);
      return k * 4 >= n * 3;
    };
    return inked(x0, y0, 1, 0, x1 - x0) && inked(x0, y1 - 1, 1, 0, x1 - x0) &&
           inked(x0, y0, 0, 1, y1 - y0) && inked(x1 - 1, y0, 0, 1, y1 - y0);
  }

  // The mean column of the ink in the top (or bottom) quarter of its bounds.
  static double meanX(const Ink& ink, bool top) {
    const auto [x0, y0, x1, y1] = bounds(ink);
    const int q = std::max(1, (y1 - y0) / 4);
    double sum = 0, n = 0;
    for (int y = top ? y0 : y1 - q; y < (top ? y0 + q : y1); ++y) {
      for (int x = x0; x < x1; ++x) {
        if (ink.at(x, y)) sum += x, ++n;
      }
    }
    return n ? sum / n : -1;
  }
};

TEST_F(Scripts, JapaneseNotesDrawGlyphsNotBoxes) {
  if (!installedFontDraws(U"のストを")) GTEST_SKIP() << "no Japanese font is installed";
  // Then a character that no font has: the box the check must tell apart.
  showNotes({"の", "ス", "ト", "を", "\ue000"});
  for (int scale : {1, 2}) {
    const std::vector<Ink> ink = inks(scale);
    ASSERT_EQ(ink.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_NE(std::count(ink[i].on.begin(), ink[i].on.end(), true), 0) << i;
      EXPECT_FALSE(box(ink[i])) << "character " << i << " at scale " << scale;
      // Each its own glyph, not one box for all.
      for (size_t j = 0; j < i; ++j) EXPECT_NE(ink[i].on, ink[j].on) << i << " and " << j;
    }
    if (!installedFontDraws(U"\ue000")) {
      EXPECT_TRUE(box(ink[4])) << "at scale " << scale;
    }
  }
}

TEST_F(Scripts, ArabicAndHebrewRunRightToLeft) {
  // In reading order, each pair's first letter rises above the line and its
  // second sinks below it; read right to left, the rising one stands right.
  struct Case {
    std::string text;
    std::u32string chars;
  };
  const std::vector<Case> cases = {{"ار", U"\u0627\u0631"}, {"לן", U"\u05dc\u05df"}};
  for (const Case& c : cases) {
    if (!installedFontDraws(c.chars)) GTEST_SKIP() << "no font for " << c.text << " is installed";
  }
  showNotes({cases[0].text, cases[1].text});
  for (int scale : {1, 2}) {
    const std::vector<Ink> ink = inks(scale);
    ASSERT_EQ(ink.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_GT(meanX(ink[i], true), meanX(ink[i], false) + scale)
          << cases[i].text << " at scale " << scale;
    }
  }
}

TEST_F(Scripts, EmojiDrawInColour) {
  if (!installedFontDraws(U"\U0001f34e", true)) GTEST_SKIP() << "no colour emoji font is installed";
  showNotes({"🍎"});  // red, where the notes' own colour is a pale blue
  for (int scale : {1, 2}) {
    const Ink ink = inks(scale).at(0);
    EXPECT_TRUE(std::any_of(ink.px.begin(), ink.px.end(), [](RGBA c) { return c.r > c.b + 60; }))
        << "at scale " << scale;
  }
}

}  // namespace
}  // namespace launcher
