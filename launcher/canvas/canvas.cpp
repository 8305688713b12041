#include "launcher/canvas/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "base/utf8.h"
#include "launcher/canvas/font.h"
#include "launcher/canvas/shaping.h"

namespace launcher {

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

RGBA col(double r, double g, double b, double a) {
  a = clamp01(a);
  r = clamp01(r);
  g = clamp01(g);
  b = clamp01(b);
  auto byte = [](double v) { return static_cast<uint8_t>(v * 255); };
  return RGBA{byte(r * a), byte(g * a), byte(b * a), byte(a)};
}

std::string clip(std::string_view s, double size, double maxW) {
  return clipBytes(s, static_cast<int64_t>(maxW / (size * 0.6)));
}

std::string clipBytes(std::string_view s, int64_t n) {
  if (static_cast<int64_t>(s.size()) <= n) return std::string(s);
  if (n <= 2) return "";
  return std::string(s.substr(0, static_cast<size_t>(n - 2))) + "..";
}

Letterbox letterbox(int w, int h) {
  if (w <= 0 || h <= 0) return {};
  const double scale = std::min(static_cast<double>(w) / winW, static_cast<double>(h) / winH);
  return Letterbox{scale, static_cast<int>((w - winW * scale) / 2),
                   static_cast<int>((h - winH * scale) / 2)};
}

Canvas::Canvas() { create(static_cast<int>(winW), static_cast<int>(winH)); }

Canvas::~Canvas() {
  destroy();
  if (scratch_) {
    cairo_destroy(scratchCr_);
    cairo_surface_destroy(scratch_);
  }
}

void Canvas::resize(int w, int h) {
  if (w == w_ && h == h_) return;
  destroy();
  create(w, h);
}

void Canvas::create(int w, int h) {
  static std::atomic<uint64_t> serials{0};
  serial_ = ++serials;
  w_ = w;
  h_ = h;
  box_ = letterbox(w, h);
  // A text's ink depends a little on the scale it is drawn at (the font is sized
  // in whole 64ths of a device pixel), so what was measured at another size goes.
  inks_.clear();
  changed_.assign(1, PixelBox{0, 0, w, h});
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cr_ = cairo_create(surface_);
  // The bars beside the screen stay black; all drawing is clipped to the screen.
  cairo_set_source_rgb(cr_, 0, 0, 0);
  cairo_paint(cr_);
  cairo_translate(cr_, box_.x, box_.y);
  cairo_scale(cr_, box_.scale, box_.scale);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_rectangle(cr_, 0, 0, static_cast<double>(winW), static_cast<double>(winH));
  cairo_clip(cr_);
  cairo_font_options_t* fo = cairo_font_options_create();
  // Whole-pixel advances would break the 0.6 em that clipping and wrapping assume.
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr_, fo);
  cairo_font_options_destroy(fo);
  cairo_set_font_face(cr_, face());
  if (shaper_) shaper_->follow(cr_);
}

void Canvas::destroy() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
  shown_.clear();
  shownValid_ = false;
  pending_.clear();
  pendingFrame_ = false;
}

void Canvas::source(cairo_t* cr, RGBA c) {
  // cairo takes straight components and premultiplies them itself; dividing the
  // premultiplied bytes by alpha makes it land on exactly those bytes.
  if (c.a == 0) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    return;
  }
  const double a = c.a / 255.0;
  cairo_set_source_rgba(cr, c.r / 255.0 / a, c.g / 255.0 / a, c.b / 255.0 / a, a);
}

void Canvas::record(Op::Kind kind, RGBA c, double p0, double p1, double p2, double p3, double width,
                    Align align, std::string text) {
  Op& op = pending_.emplace_back();
  op.kind = kind;
  op.c = c;
  op.align = align;
  op.p0 = p0, op.p1 = p1, op.p2 = p2, op.p3 = p3;
  op.width = width;
  op.text = std::move(text);
}

void Canvas::clear(RGBA c) {
  ++paints_;
  // A new frame: what was recorded of the last one and not painted is never seen.
  pending_.clear();
  pendingFrame_ = true;
  record(Op::Kind::clear, c, 0, 0, 0, 0);
}

void Canvas::fill(const rect& r, RGBA c) {
  fillF(static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.w),
        static_cast<double>(r.h), c);
}

void Canvas::fillF(double x, double y, double w, double h, RGBA c) {
  record(Op::Kind::fill, c, static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
         static_cast<float>(h));
}

void Canvas::stroke(const rect& r, float w, RGBA c) {
  record(Op::Kind::stroke, c, static_cast<double>(r.x), static_cast<double>(r.y),
         static_cast<double>(r.w), static_cast<double>(r.h), w);
}

void Canvas::line(double x0, double y0, double x1, double y1, double w, RGBA c) {
  record(Op::Kind::line, c, x0, y0, x1, y1, w);
}

void Canvas::draw(std::string_view s, double x, double y, double size, RGBA c, Align align) {
  if (s.empty()) return;
  record(Op::Kind::text, c, x, y, size, 0, 0, align,
         base::ValidUTF8(s));  // cairo takes only valid text
  // Without the shaping module, such text draws in the built-in font alone, as a
  // box for each character it lacks.
  pending_.back().shaped = needsShaping(pending_.back().text) && shaper().ok();
}

double Canvas::advance(std::string_view s, double size) {
  Op op;
  op.kind = Op::Kind::text;
  op.p2 = size;
  op.text = base::ValidUTF8(s);
  op.shaped = needsShaping(op.text) && shaper().ok();
  return ink(op).advance;
}

std::string Canvas::fit(std::string_view s, double size, double maxW) {
  // A line of more characters than this never fits the screen: only its start is
  // measured, however long the text (a server's words may be long).
  constexpr size_t kLongest = 1024;
  const std::string text = base::ValidUTF8(s.substr(0, 4 * (kLongest + 1)));
  // The starts that end between characters, found by halving: the longest
  // whose line with the ellipsis fits.
  std::vector<size_t> cuts;
  char32_t cp = 0;
  for (size_t i = 0; i < text.size() && cuts.size() <= kLongest;
       i += std::max<size_t>(1, base::DecodeUTF8(text, i, cp)))
    cuts.push_back(i);
  if (cuts.size() <= kLongest && advance(text, size) <= maxW) return text;
  auto withEllipsis = [&](size_t n) {
    std::string_view start = std::string_view(text).substr(0, cuts[n]);
    while (!start.empty() && start.back() == ' ') start.remove_suffix(1);
    return std::string(start) + "\u2026";
  };
  size_t lo = 0, hi = cuts.size();  // withEllipsis(lo) fits unless lo is 0; hi does not
  if (advance(withEllipsis(0), size) > maxW) return "";
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (advance(withEllipsis(mid), size) <= maxW ? lo : hi) = mid;
  }
  return withEllipsis(lo);
}

Shaper& Canvas::shaper() {
  if (!shaper_) {
    shaper_ = std::make_unique<Shaper>();
    shaper_->follow(cr_);
  }
  return *shaper_;
}

void Canvas::paintShaped(const Op& op) {
  const Ink& te = ink(op);
  const double left = op.align == Align::start    ? op.p0
                      : op.align == Align::center ? op.p0 - te.advance / 2
                                                  : op.p0 - te.advance;
  source(cr_, op.c);
  cairo_move_to(cr_, left, op.p1 + builtinAscent() * op.p2);
  shaper().show(cr_, op.text, op.p2);
  cairo_new_path(cr_);
}

void Canvas::paint(const Op& op) {
  switch (op.kind) {
    case Op::Kind::clear:
      cairo_save(cr_);
      cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
      source(cr_, op.c);
      cairo_paint(cr_);
      cairo_restore(cr_);
      break;
    case Op::Kind::fill:
      cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
      source(cr_, op.c);
      cairo_rectangle(cr_, op.p0, op.p1, op.p2, op.p3);
      cairo_fill(cr_);
      break;
    case Op::Kind::stroke:
      cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
      source(cr_, op.c);
      cairo_set_line_width(cr_, op.width);
      cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(cr_, 10);
      cairo_rectangle(cr_, op.p0, op.p1, op.p2, op.p3);
      cairo_stroke(cr_);
      break;
    case Op::Kind::line:
      cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
      source(cr_, op.c);
      cairo_set_line_width(cr_, op.width);
      cairo_move_to(cr_, op.p0, op.p1);
      cairo_line_to(cr_, op.p2, op.p3);
      cairo_stroke(cr_);
      break;
    case Op::Kind::text: {
      cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GRAY);
      if (op.shaped) {
        paintShaped(op);
        break;
      }
      cairo_set_font_size(cr_, op.p2);
      cairo_font_extents_t fe;
      cairo_font_extents(cr_, &fe);
      double left = op.p0;
      if (op.align != Align::start) {
        cairo_text_extents_t te;
        cairo_text_extents(cr_, op.text.c_str(), &te);
        left = op.align == Align::center ? op.p0 - te.x_advance / 2 : op.p0 - te.x_advance;
      }
      source(cr_, op.c);
      cairo_move_to(cr_, left, op.p1 + fe.ascent);
      cairo_show_text(cr_, op.text.c_str());
      cairo_new_path(cr_);
      break;
    }
  }
}

PixelBox Canvas::deviceBox(double x0, double y0, double x1, double y1) const {
  // A pixel beyond each edge: rounding to whole pixels (without anti-aliasing)
  // and coverage (with it) never reach further.
  // Beyond the image (or not a number): the image's edge, which holds as much.
  auto at = [&](double v, int origin, int size, bool up) {
    const double d = origin + v * box_.scale;
    const double e = up ? std::ceil(d) + 1 : std::floor(d) - 1;
    if (!std::isfinite(e)) return up ? size : 0;
    return static_cast<int>(std::clamp(e, 0.0, static_cast<double>(size)));
  };
  return PixelBox{at(std::min(x0, x1), box_.x, w_, false), at(std::min(y0, y1), box_.y, h_, false),
                  at(std::max(x0, x1), box_.x, w_, true), at(std::max(y0, y1), box_.y, h_, true)};
}

void Canvas::footprint(const Op& op, std::vector<PixelBox>& out) {
  switch (op.kind) {
    case Op::Kind::clear: out.push_back(PixelBox{0, 0, w_, h_}); return;
    case Op::Kind::fill:
      out.push_back(deviceBox(op.p0, op.p1, op.p0 + op.p2, op.p1 + op.p3));
      return;
    case Op::Kind::stroke: {
      // The four sides, each as wide as the line; mitred corners reach the
      // corners of these bands and no further.
      const double h = op.width / 2, x0 = op.p0, y0 = op.p1, x1 = op.p0 + op.p2, y1 = op.p1 + op.p3;
      out.push_back(deviceBox(x0 - h, y0 - h, x1 + h, y0 + h));
      out.push_back(deviceBox(x0 - h, y1 - h, x1 + h, y1 + h));
      out.push_back(deviceBox(x0 - h, y0 - h, x0 + h, y1 + h));
      out.push_back(deviceBox(x1 - h, y0 - h, x1 + h, y1 + h));
      return;
    }
    case Op::Kind::line: {
      const double h = op.width / 2;
      out.push_back(deviceBox(std::min(op.p0, op.p2) - h, std::min(op.p1, op.p3) - h,
                              std::max(op.p0, op.p2) + h, std::max(op.p1, op.p3) + h));
      return;
    }
    case Op::Kind::text: {
      // The ink of the glyphs' outlines as cairo measures it, where the text
      // starts after its alignment; rasterised, a glyph's ink reaches into the
      // pixels its outline touches and moves by up to half a pixel to the
      // nearest whole one, which the box's pixel on every side covers.
      const Ink& te = ink(op);
      if (te.w <= 0 || te.h <= 0) return;  // nothing to see: blanks
      const double left = op.align == Align::start    ? op.p0
                          : op.align == Align::center ? op.p0 - te.advance / 2
                                                      : op.p0 - te.advance;
      const double baseline = op.p1 + builtinAscent() * op.p2, pad = 1 / box_.scale;
      out.push_back(deviceBox(left + te.x - pad, baseline + te.y - pad, left + te.x + te.w + pad,
                              baseline + te.y + te.h + pad));
      return;
    }
  }
}

const Canvas::Ink& Canvas::ink(const Op& op) {
  const double size = op.p2;
  std::string key = op.text;
  key.append(reinterpret_cast<const char*>(&size), sizeof size);
  if (auto it = inks_.find(key); it != inks_.end()) return it->second;
  if (inks_.size() > 4096) inks_.clear();
  Ink ink;
  if (op.shaped) {
    const TextExtents e = shaper().measure(op.text, size);
    ink = Ink{e.x, e.y, e.w, e.h, e.advance};
  } else {
    cairo_text_extents_t te;
    cairo_set_font_size(cr_, size);
    cairo_text_extents(cr_, op.text.c_str(), &te);
    ink = Ink{te.x_bearing, te.y_bearing, te.width, te.height, te.x_advance};
  }
  return inks_.emplace(std::move(key), ink).first->second;
}

namespace {

bool overlaps(const PixelBox& a, const PixelBox& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Drops empty boxes and joins boxes that overlap (a call's old and new place
// usually do) into the box around both: fewer boxes to clip to.
void simplify(std::vector<PixelBox>& boxes) {
  std::erase_if(boxes, [](const PixelBox& b) { return b.x0 >= b.x1 || b.y0 >= b.y1; });
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < boxes.size(); ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        if (!overlaps(boxes[i], boxes[j])) continue;
        PixelBox& a = boxes[i];
        const PixelBox& b = boxes[j];
        a = PixelBox{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                     std::max(a.y1, b.y1)};
        boxes[j] = boxes.back();
        boxes.pop_back();
        joined = true;
        --j;
      }
    }
  }
}

}  // namespace

void Canvas::flush() {
  if (pending_.empty()) return;
  if (!pendingFrame_) {
    // More drawing over the frame on show, painted as it comes.
    for (const Op& op : pending_) {
      paint(op);
      footprint(op, changed_);
    }
    if (shownValid_) shown_.insert(shown_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    return;
  }
  std::vector<PixelBox> damage;
  if (!shownValid_) {
    damage.push_back(PixelBox{0, 0, w_, h_});
    paintFrame(pending_, damage);
  } else {
    // A pixel that no changed call can touch is touched by the same calls in
    // the same order in both frames, so it keeps its value.
    const size_t n = std::min(shown_.size(), pending_.size());
    for (size_t i = 0; i < n; ++i) {
      if (shown_[i] == pending_[i]) continue;
      footprint(shown_[i], damage);
      footprint(pending_[i], damage);
    }
    for (size_t i = n; i < shown_.size(); ++i) footprint(shown_[i], damage);
    for (size_t i = n; i < pending_.size(); ++i) footprint(pending_[i], damage);
    simplify(damage);
    int64_t area = 0;
    for (const PixelBox& b : damage) area += int64_t{b.x1 - b.x0} * (b.y1 - b.y0);
    // Most of the screen changed: all of it is painted afresh.
    if (area * 2 > int64_t{w_} * h_) damage.assign(1, PixelBox{0, 0, w_, h_});
    if (!damage.empty()) paintFrame(pending_, damage);
  }
  changed_.insert(changed_.end(), damage.begin(), damage.end());
  shown_ = std::move(pending_);
  shownValid_ = true;
  pending_.clear();
  pendingFrame_ = false;
}

namespace {

PixelBox intersection(const PixelBox& a, const PixelBox& b) {
  return PixelBox{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                  std::min(a.y1, b.y1)};
}

// A box of the image and the pixel the fills so far make all over it.
struct Cell {
  PixelBox box;
  uint32_t px;
};

}  // namespace

std::optional<PixelBox> Canvas::pixelsOf(double x, double y, double w, double h) const {
  // cairo turns the scaled corner and the scaled width and height into fixed
  // point (1/256 of a pixel, rounded to nearest, ties to even) and adds them;
  // without anti-aliasing it rounds each edge to the nearest whole pixel, a
  // half down.
  auto fixed = [](double v) { return std::nearbyint(v * 256); };
  const double x0 = fixed(box_.x + x * box_.scale), y0 = fixed(box_.y + y * box_.scale);
  const double x1 = x0 + fixed(w * box_.scale), y1 = y0 + fixed(h * box_.scale);
  if (!(x1 > x0) || !(y1 > y0) || !(std::fabs(x0) < 1e9) || !(std::fabs(y0) < 1e9) || !(x1 < 1e9) ||
      !(y1 < 1e9)) {
    return std::nullopt;
  }
  auto edge = [](double f) { return static_cast<int>(std::floor((f + 127) / 256)); };
  return PixelBox{edge(x0), edge(y0), edge(x1), edge(y1)};
}

std::optional<PixelBox> Canvas::screenPixels() const {
  // The screen's clip holds exactly these pixels when its edges fall on whole
  // pixels; elsewhere it cuts pixels at its edges, and frames are painted call
  // by call.
  const double x1 = box_.x + static_cast<double>(winW) * box_.scale;
  const double y1 = box_.y + static_cast<double>(winH) * box_.scale;
  if (std::fabs(x1 - std::nearbyint(x1)) > 1e-9 || std::fabs(y1 - std::nearbyint(y1)) > 1e-9)
    return std::nullopt;
  return PixelBox{box_.x, box_.y, static_cast<int>(std::nearbyint(x1)),
                  static_cast<int>(std::nearbyint(y1))};
}

uint32_t Canvas::composed(uint32_t below, RGBA c, bool replace) {
  const uint64_t key = (uint64_t{below} << 32) | (uint64_t{c.r} << 24) | (uint64_t{c.g} << 16) |
                       (uint64_t{c.b} << 8) | c.a;
  auto& known = replace ? replaced_ : composed_;
  if (auto it = known.find(key); it != known.end()) return it->second;
  // Composed by cairo itself on a single pixel with the same calls, so that the
  // rounding is cairo's to the last bit.
  if (!scratch_) {
    scratch_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    scratchCr_ = cairo_create(scratch_);
    cairo_set_antialias(scratchCr_, CAIRO_ANTIALIAS_NONE);
  }
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(scratch_));
  if (replace) {
    cairo_save(scratchCr_);
    cairo_set_operator(scratchCr_, CAIRO_OPERATOR_SOURCE);
    source(scratchCr_, c);
    cairo_paint(scratchCr_);
    cairo_restore(scratchCr_);
  } else {
    cairo_surface_flush(scratch_);
    *px = below;
    cairo_surface_mark_dirty(scratch_);
    source(scratchCr_, c);
    cairo_rectangle(scratchCr_, 0, 0, 1, 1);
    cairo_fill(scratchCr_);
  }
  cairo_surface_flush(scratch_);
  if (known.size() > 65536) known.clear();
  known.emplace(key, *px);
  return *px;
}

void Canvas::paintFrame(const std::vector<Op>& ops, const std::vector<PixelBox>& region) {
  // Most of a frame is rectangles filled over one another (panels, rows,
  // buttons, stars over the background); call by call, each pixel under them is
  // composed several times. Instead, the region is cut into cells that the same
  // rectangles cover, each cell is written once with the pixel they compose to,
  // and the other calls (text, lines, outlines) are painted over that in order.
  // Where one of those lies under a rectangle filled after it, that order would
  // be wrong: such places are painted again call by call.
  const std::optional<PixelBox> screen = screenPixels();
  const bool whole = region.size() == 1 && region[0] == PixelBox{0, 0, w_, h_};
  if (ops.empty() || ops.front().kind != Op::Kind::clear || !screen) {
    if (whole) {
      for (const Op& op : ops) paint(op);
    } else {
      repaint(ops, region);
    }
    return;
  }
  std::vector<Cell> cells;
  const uint32_t background = composed(0, ops.front().c, true);
  for (const PixelBox& r : region) {
    const PixelBox in = intersection(r, *screen);
    if (in.x0 < in.x1 && in.y0 < in.y1) cells.push_back(Cell{in, background});
  }
  auto inRegion = [&](const PixelBox& b) {
    return std::any_of(region.begin(), region.end(),
                       [&](const PixelBox& r) { return overlaps(b, r); });
  };
  std::vector<PixelBox> earlier, fp,
      again;  // the other calls' footprints so far; places to paint again
  std::vector<const Op*> others;
  for (size_t i = 1; i < ops.size(); ++i) {
    const Op& op = ops[i];
    const std::optional<PixelBox> box =
        op.kind == Op::Kind::fill ? pixelsOf(op.p0, op.p1, op.p2, op.p3) : std::nullopt;
    if (!box) {
      fp.clear();
      footprint(op, fp);
      if (std::any_of(fp.begin(), fp.end(), inRegion)) {
        earlier.insert(earlier.end(), fp.begin(), fp.end());
        others.push_back(&op);
      }
      continue;
    }
    const PixelBox b = intersection(*box, *screen);
    if (b.x0 >= b.x1 || b.y0 >= b.y1) continue;  // outside the screen: paints nothing
    for (const PixelBox& e : earlier) {
      if (!overlaps(b, e)) continue;
      for (const PixelBox& r : region) {
        const PixelBox late = intersection(intersection(b, e), r);
        if (late.x0 < late.x1 && late.y0 < late.y1) again.push_back(late);
      }
    }
    for (size_t k = 0, n = cells.size(); k < n; ++k) {
      const Cell c = cells[k];
      if (!overlaps(c.box, b)) continue;
      const PixelBox in = intersection(c.box, b);
      // The parts of the cell above, below, left and right of the rectangle keep
      // their pixel.
      const PixelBox around[] = {{c.box.x0, c.box.y0, c.box.x1, in.y0},
                                 {c.box.x0, in.y1, c.box.x1, c.box.y1},
                                 {c.box.x0, in.y0, in.x0, in.y1},
                                 {in.x1, in.y0, c.box.x1, in.y1}};
      for (const PixelBox& part : around) {
        if (part.x0 < part.x1 && part.y0 < part.y1) cells.push_back(Cell{part, c.px});
      }
      cells[k] = Cell{in, composed(c.px, op.c, false)};
    }
  }
  cairo_surface_flush(surface_);
  uint8_t* data = cairo_image_surface_get_data(surface_);
  const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface_));
  for (const Cell& c : cells) {
    // The cell's first row pixel by pixel, the others copied from it (copies
    // move many pixels a step).
    auto* first =
        reinterpret_cast<uint32_t*>(data + static_cast<size_t>(c.box.y0) * stride) + c.box.x0;
    std::fill(first, first + (c.box.x1 - c.box.x0), c.px);
    const size_t bytes = static_cast<size_t>(c.box.x1 - c.box.x0) * 4;
    for (int y = c.box.y0 + 1; y < c.box.y1; ++y) {
      std::memcpy(data + static_cast<size_t>(y) * stride + static_cast<size_t>(c.box.x0) * 4, first,
                  bytes);
    }
  }
  cairo_surface_mark_dirty(surface_);
  if (!others.empty()) {
    if (!whole) clipTo(region);
    for (const Op* op : others) paint(*op);
    if (!whole) cairo_restore(cr_);
  }
  simplify(again);
  if (!again.empty()) repaint(ops, again);
}

void Canvas::clipTo(const std::vector<PixelBox>& boxes) {
  cairo_save(cr_);
  cairo_matrix_t user;
  cairo_get_matrix(cr_, &user);
  cairo_identity_matrix(cr_);
  for (const PixelBox& b : boxes) cairo_rectangle(cr_, b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
  cairo_clip(cr_);
  cairo_set_matrix(cr_, &user);
}

void Canvas::repaint(const std::vector<Op>& ops, const std::vector<PixelBox>& damage) {
  clipTo(damage);
  std::vector<PixelBox> fp;
  for (const Op& op : ops) {
    fp.clear();
    footprint(op, fp);
    const bool touched = std::any_of(fp.begin(), fp.end(), [&](const PixelBox& f) {
      return std::any_of(damage.begin(), damage.end(),
                         [&](const PixelBox& d) { return overlaps(f, d); });
    });
    if (touched) paint(op);
  }
  cairo_restore(cr_);
}

std::vector<PixelBox> Canvas::takeChanged() {
  flush();
  std::vector<PixelBox> out;
  out.swap(changed_);
  return out;
}

const uint8_t* Canvas::pixels() {
  flush();
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}

int Canvas::stride() const { return cairo_image_surface_get_stride(surface_); }

RGBA Canvas::at(int x, int y) {
  const auto* row = reinterpret_cast<const uint32_t*>(pixels() + static_cast<size_t>(y) * stride());
  const uint32_t p = row[x];
  return RGBA{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
              static_cast<uint8_t>(p >> 24)};
}

}  // namespace launcher
