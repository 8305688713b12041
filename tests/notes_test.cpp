// The release-notes panel: wrapping, laid-out lines, scrolling and its bar.

#include "launcher/ui/notes.h"

#include <gtest/gtest.h>

#include "launcher/ui/ui.h"
#include "launcher/ui/view.h"
#include "tests/support/screen.h"

namespace launcher {
namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// Size 10 and width 48 give a limit of eight: "aaaa bbb" just fits, while the nine of "aaaa bbbb"
// break at the space. Empty text still yields one empty line, and so does a newline at the end.
// Runs of blanks and tabs collapse to one space, and a word longer than the limit gets a line to
// itself, uncut. The accented case has only six characters, but each accented letter takes two
// bytes, so its ten bytes must wrap.
TEST(Wrap, Table) {
  struct Case {
    std::string s;
    double size, maxW;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"", 11, 416, {""}},
      {"a\n\nb", 11, 416, {"a", "", "b"}},
      {"a\n", 11, 416, {"a", ""}},
      {"aaaa bbb", 10, 48, {"aaaa bbb"}},
      {"aaaa bbbb", 10, 48, {"aaaa", "bbbb"}},
      {"aaaa bbbb", 10, 1, {"aaaa", "bbbb"}},  // never fewer than 8 characters
      {"  lead   and\ttrail  ", 10, 600, {"lead and trail"}},
      {"x averyveryverylongword y", 10, 48, {"x", "averyveryverylongword", "y"}},
      {"   ", 10, 48, {""}},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 a",
       10,
       48,
       {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "a"}},  // bytes count
  };
  for (const auto& c : cases) EXPECT_EQ(wrap(c.s, c.size, c.maxW), c.want) << c.s;
}

// The parts of a laid-out line that the tests compare. Equality is exact even on the doubles, so
// expected values must be the same literals the layout uses.
struct Shape {
  std::string text;
  double size;
  int64_t indent, gap;
  double r;
};

std::vector<Shape> shapes(const std::vector<noteLine>& lines) {
  std::vector<Shape> out;
  for (const auto& l : lines) out.push_back({l.text, l.size, l.indent, l.gapAfter, l.r});
  return out;
}

bool operator==(const Shape& a, const Shape& b) {
  return a.text == b.text && a.size == b.size && a.indent == b.indent && a.gap == b.gap &&
         a.r == b.r;
}
// GoogleTest finds this by argument lookup and prints readable fields when two lists differ,
// instead of raw bytes.
void PrintTo(const Shape& s, std::ostream* o) {
  *o << "{" << s.text << "," << s.size << "," << s.indent << "," << s.gap << "," << s.r << "}";
}

// A row of its own build.
row rowOf(netwire::Build b) {
  // The build is moved into a shared pointer to const, so the row keeps it alive after the
  // caller's copy is gone and later changes to that copy don't reach it.
  row r;
  r.b = std::make_shared<const netwire::Build>(std::move(b));
  return r;
}

TEST(NoteLines, LaysOutTitleSizeNotesAndSections) {
  netwire::Build b;
  b.Version = "1.0";
  b.Size = 1572864;
  b.Notes = "first line\nsecond";
  b.Sections = {
      {"Fixes", {"- fixed crash", "-fixed crash", "fixed - crash"}},
      {"", {}},
      {"Long", {"- " + std::string(70, 'w') + " tail"}},
  };
  // 1572864 bytes are 1.5 MB and show as 2. The last line of each block carries the gap to the
  // next: 12 after the notes, 8 after a section. Only an item starting with a dash and a space
  // gets 1; a dash without the space, or one further in, stays at 0.75. The long item breaks into
  // three because 70 letters fit neither beside the dash nor beside "tail".
  const std::vector<Shape> want = {
      {"1.0", 16, 0, 12, 0.85},
      {"2 MB download", 10, 0, 8, 0.62},
      {"first line", 11, 0, 0, 0.75},
      {"second", 11, 0, 12, 0.75},
      {"Fixes", 11, 0, 4, 0.48},
      {"- fixed crash", 10, 8, 0, 1},
      {"-fixed crash", 10, 8, 0, 0.75},
      {"fixed - crash", 10, 8, 8, 0.75},  // the empty section only sets this gap again
      {"Long", 11, 0, 4, 0.48},
      {"-", 10, 8, 0, 1},
      {std::string(70, 'w'), 10, 8, 0, 1},  // continuation lines keep the item colour
      {"tail", 10, 8, 8, 1},
  };
  EXPECT_EQ(shapes(noteLines(rowOf(b), 448)), want);

  netwire::Build plain;
  // With no version the title comes from Short, and its 50 letters are cut to 41 plus two dots. A
  // size of zero adds no size line.
  plain.Short = std::string(50, 's');
  auto lines = noteLines(rowOf(plain), 448);
  ASSERT_EQ(lines.size(), 2u);  // title and one empty notes line
  EXPECT_EQ(lines[0].text, std::string(41, 's') + "..");
  EXPECT_EQ(lines[1].text, "");
  EXPECT_EQ(lines[1].gapAfter, 12);
  // The height includes the gap after the line: 21 + 12 for the title, 16 + 12 for the notes line.
  EXPECT_EQ(lines[0].lineH(), 33);
  EXPECT_EQ(lines[1].lineH(), 28);
}

// What a row says of itself: the notes' size line (what INSTALL fetches, in KB
// under a megabyte, and which way) and the list's tag.
TEST(RowTexts, SizeLinesAndTags) {
  using Way = Fetch::Way;
  struct Case {
    int64_t size;
    bool installed, latest, damaged;
    Fetch fetch;
    std::string line, tag;
    Hue hue;
  };
  constexpr int64_t MB = 1 << 20;
  // An empty fetch falls back to the build's own size, as in the first case; otherwise the fetch's
  // bytes count, so a 40 MB build can read 98 KB. For the tag, damaged wins over latest, and
  // latest wins over installed; a latest build that isn't installed reads UPDATE.
  const std::vector<Case> cases = {
      {1572864, false, false, false, {}, "2 MB download", "", {}},
      {40 * MB,
       false,
       true,
       false,
       {40 * MB, Way::whole},
       "40 MB download",
       "UPDATE",
       style::kUpdateTag},
      {5 * 1024, false, false, false, {5 * 1024, Way::whole}, "5 KB download", "", {}},
      {5 * 1024, true, false, false, {}, "5 KB on disk", "INSTALLED", style::kDim},
      {40 * MB, true, true, false, {}, "40 MB on disk", "LATEST", style::kGood},
      {40 * MB,
       false,
       true,
       false,
       {98 * 1024, Way::patch},
       "98 KB download (patch)",
       "UPDATE",
       style::kUpdateTag},
      {40 * MB,
       false,
       false,
       false,
       {28 * MB, Way::rest},
       "28 MB download (rest of a kept download)",
       "",
       {}},
      {40 * MB,
       true,
       true,
       true,
       {64 * 1024, Way::repair},
       "64 KB download (repair)",
       "DAMAGED",
       style::kDanger},
      // Without its damaged blocks known the whole build comes again: a repair still.
      {40 * MB,
       true,
       false,
       true,
       {40 * MB, Way::whole},
       "40 MB download (repair)",
       "DAMAGED",
       style::kDanger},
  };
  for (const auto& c : cases) {
    netwire::Build b;
    b.Version = "1.0";
    b.Size = c.size;
    row r = rowOf(b);
    r.installed = c.installed, r.latest = c.latest, r.damaged = c.damaged, r.fetch = c.fetch;
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sizeLine(r), c.line);
    // The size line sits directly below the title, so index 1 must carry the same text as
    // sizeLine.
    EXPECT_EQ(noteLines(r, 448).at(1).text, c.line);
    const RowLook look = lookOf(r, 0, false, false);
    EXPECT_EQ(look.tag, c.tag);
    // An untagged row has no meaningful hue, so its colour is not compared.
    if (!c.tag.empty()) {
      EXPECT_EQ(std::tie(look.tagHue.r, look.tagHue.g, look.tagHue.b),
                std::tie(c.hue.r, c.hue.g, c.hue.b));
    }
  }
}

class NotesPanel : public testing::Test, public ScreenFixture {};

TEST_F(NotesPanel, ScrollBarThumbAndClamp) {
  Canvas c;
  c.clear(RGBA{0, 0, 0, 255});
  // Content of 1000 in a view of 386 leaves 614 to scroll, so this is the very end and the thumb
  // sits at its lowest, rows 347 to 499.
  scrollbar(c, pr, 614, 614, 386, 1000);
  Canvas ref;
  ref.clear(RGBA{0, 0, 0, 255});
  // The thumb is blended over the track, so the expected colour is built with the same two fills
  // in the same order.
  ref.fill(rect{0, 0, 1, 1}, col(0.48, 0.88, 1, 0.1));
  ref.fill(rect{0, 0, 1, 1}, col(0.48, 0.88, 1, 0.55));
  const RGBA thumb = ref.at(0, 0);
  EXPECT_EQ(c.at(865, 347), thumb);
  EXPECT_EQ(c.at(865, 499), thumb);
  EXPECT_NE(c.at(865, 346), thumb);
  EXPECT_NE(c.at(865, 500), thumb);
  Canvas none;
  none.clear(RGBA{0, 0, 0, 255});
  // Content of 100 fits the view, so there is nothing to scroll and no bar is drawn.
  scrollbar(none, pr, 0, 0, 386, 100);
  EXPECT_EQ(none.at(865, 200), (RGBA{0, 0, 0, 255}));
}

TEST_F(NotesPanel, LongNotesScrollInsideTheBand) {
  netwire::Manifest m;
  m.Schema = 1;
  auto b = offered("1.0", "title");
  for (int i = 0; i < 80; ++i) b.Notes += "line number " + std::to_string(i) + "\n";
  m.Builds.push_back(b);
  m.Builds.push_back(offered("2.0"));
  publish(m);
  auto u = screen();
  Canvas canvas;
  u->Draw(canvas);
  // 80 wrapped lines of 16 pixels plus title and the last empty line.
  const int64_t total = 33 + 80 * 16 + 28;
  // 1341 pixels of content less the 386 visible leave 955.
  EXPECT_EQ(u->noteMax, total - 386);

  auto wheel = [&](double dy) {
    auto in = ScreenFixture::at(500, 200);
    in.wheelDy = dy;
    u->Update(in);
    u->Draw(canvas);
  };
  wheel(-3);
  // Three notches move 102 pixels, 34 each.
  EXPECT_EQ(u->noteY, 102);
  auto key = [&](bool down) {
    Input in;
    (down ? in.pageDown : in.pageUp) = true;
    u->Update(in);
    u->Draw(canvas);
  };
  key(true);
  // A page is 370 pixels, the view less one 16-pixel line, so a line of context stays visible.
  EXPECT_EQ(u->noteY, 472);
  // Five more pages would reach 2322, so the offset must stop at 955.
  for (int i = 0; i < 5; ++i) key(true);
  EXPECT_EQ(u->noteY, u->noteMax);
  // Nothing is painted in the strips above and below the band.
  Canvas probe;
  probe.clear(RGBA{8, 10, 20, 255});
  probe.fill(pr, col(0.02, 0.04, 0.08, 0.6));
  const RGBA panel = probe.at(500, 300);
  for (int x = 440; x < 860; ++x) {
    for (int y : {97, 98, 99, 100, 101, 501, 502, 503}) {
      // Stars change the background, and where they are depends on the tick, so pixels near one
      // can't be compared.
      if (nearStar(x, y, u->tick)) continue;
      EXPECT_EQ(canvas.at(x, y), panel) << x << "," << y;
    }
  }
  // Selecting another row resets the scroll; short content forces it to 0.
  u->Update(ScreenFixture::clickAt(100, rowRect(1).y + 10));
  u->Draw(canvas);
  EXPECT_EQ(u->noteY, 0);
  EXPECT_EQ(u->noteMax, 0);
}

}  // namespace
}  // namespace launcher
