#include "launcher/canvas/shaping.h"

#include <memory>
#include <optional>

#include "base/utf8.h"
#include "launcher/canvas/font.h"
#include "launcher/canvas/shaping_abi.h"
#include "platform/library.h"
#include "platform/memfile.h"

// The shaping module, linked into the program's read-only data (see
// shaping_module.cpp).
extern "C" const char ambrevast_shaping_module[];
extern "C" const char ambrevast_shaping_module_end[];

namespace launcher {
namespace {

// True for the characters that are written right to left: the letters of
// Hebrew, Arabic and the other right-to-left scripts, and the marks that turn a
// run right to left.
bool rightToLeft(char32_t c) {
  return (c >= 0x590 && c <= 0x8ff) || (c >= 0xfb1d && c <= 0xfdff) ||
         (c >= 0xfe70 && c <= 0xfefc) || (c >= 0x10800 && c <= 0x10fff) ||
         (c >= 0x1e800 && c <= 0x1efff) || c == 0x200f || c == 0x202b || c == 0x202e || c == 0x2067;
}

// The module's entry points, and the built-in font as a file it can read.
struct Module {
  platform::Library lib;
  shaping::NewFn create = nullptr;
  shaping::FreeFn free = nullptr;
  shaping::FollowFn follow = nullptr;
  shaping::MeasureFn measure = nullptr;
  shaping::ShowFn show = nullptr;
  std::optional<platform::Fd> font;
};

// The module, loaded once and kept until the process ends (the types Pango
// registers with GLib's object system cannot be unloaded); nullptr when it
// cannot be loaded.
const Module* module() {
  static const Module* loaded = []() -> const Module* {
    auto lib = platform::Library::openImage(
        {ambrevast_shaping_module,
         static_cast<size_t>(ambrevast_shaping_module_end - ambrevast_shaping_module)},
        "ambrevast-shaping");
    if (!lib) return nullptr;
    auto m = std::make_unique<Module>(std::move(*lib));
    m->create = reinterpret_cast<shaping::NewFn>(m->lib.symbol(shaping::kNew));
    m->free = reinterpret_cast<shaping::FreeFn>(m->lib.symbol(shaping::kFree));
    m->follow = reinterpret_cast<shaping::FollowFn>(m->lib.symbol(shaping::kFollow));
    m->measure = reinterpret_cast<shaping::MeasureFn>(m->lib.symbol(shaping::kMeasure));
    m->show = reinterpret_cast<shaping::ShowFn>(m->lib.symbol(shaping::kShow));
    if (!m->create || !m->free || !m->follow || !m->measure || !m->show) return nullptr;
    // Without it, the system's fonts draw the Latin letters of shaped text too.
    if (auto font = platform::memoryFile(builtinFontFile(), "ambrevast-font"); font)
      m->font = std::move(*font);
    return m.release();
  }();
  return loaded;
}

}  // namespace

bool needsShaping(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  if (i == s.size()) return false;  // ASCII: the built-in font has every printable character
  for (char32_t c; i < s.size();) {
    const size_t n = base::DecodeUTF8(s, i, c);
    if (n == 0) return true;  // not text: never given here
    i += n;
    if (c < 0x20 || c == 0x7f) continue;
    if (!builtinHas(c) || rightToLeft(c)) return true;
  }
  return false;
}

Shaper::Shaper() {
  if (const Module* m = module()) {
    const std::string font = m->font ? platform::fdPath(*m->font) : "";
    impl_ = m->create(shaping::kAbi, font.empty() ? nullptr : font.c_str());
  }
}

Shaper::~Shaper() {
  if (impl_) module()->free(impl_);
}

void Shaper::follow(cairo_t* cr) {
  if (impl_) module()->follow(impl_, cr);
}

TextExtents Shaper::measure(const std::string& s, double size) {
  double e[5] = {};
  if (impl_) module()->measure(impl_, s.data(), s.size(), size, e);
  return TextExtents{e[0], e[1], e[2], e[3], e[4]};
}

void Shaper::show(cairo_t* cr, const std::string& s, double size) {
  if (impl_) module()->show(impl_, cr, s.data(), s.size(), size);
}

}  // namespace launcher
