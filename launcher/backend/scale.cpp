#include "launcher/backend/scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace launcher {

namespace {

// What 96 dots per inch are: the desktop's scale 1.
constexpr double kBaseDpi = 96;
// Below 1 the screen's texts would shrink under the size they are drawn for; a
// display that reports nonsense must not open a window larger than any screen.
constexpr double kMinScale = 1, kMaxScale = 4;

// Returns the value of `s` (blanks around it allowed) when it is a positive,
// finite decimal number; nullopt otherwise.
std::optional<double> positive(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (!std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

Scale chooseScale(const ScaleHints& h) {
  if (h.compositorScales) return Scale{1, ScaleSource::compositor};
  std::optional<double> v;
  ScaleSource from = ScaleSource::none;
  if ((v = positive(h.chosen))) {
    from = ScaleSource::chosen;
  } else if ((v = positive(h.gdkScale))) {
    from = ScaleSource::gdkScale;
  } else if ((v = positive(h.xftDpi))) {
    from = ScaleSource::xftDpi;
    *v /= kBaseDpi;
  } else if (std::isfinite(h.displayDpi) && h.displayDpi > 0) {
    from = ScaleSource::displayDpi;
    v = h.displayDpi / kBaseDpi;
  } else {
    return Scale{};
  }
  return Scale{std::round(std::clamp(*v, kMinScale, kMaxScale) * 4) / 4, from};
}

int scaledSide(int64_t logical, const Scale& s) {
  return static_cast<int>(std::lround(static_cast<double>(logical) * s.factor));
}

}  // namespace launcher
