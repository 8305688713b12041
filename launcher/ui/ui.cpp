/*
 * Builds the screen and opens its session, and moves the selection together with its scrolling.
 */
#include "launcher/ui/ui.h"

namespace launcher {

std::shared_ptr<ui> newUI(const std::string& url, bool wantUpdate, UiOptions opts) {
  auto u = std::make_shared<ui>(url, std::move(opts));
  u->session_.open(wantUpdate);
  return u;
}

void ui::selectRow(int64_t i, int64_t n) {
  fullText.clear();
  if (n == 0) return;
  sel = clampInt(i, 0, n - 1);
  noteY = 0;
  if (scrollY > sel) scrollY = sel;
  // From scrollY 0, selecting row 9 scrolls to 3, so it shows last.
  if (sel >= scrollY + visibleRows) scrollY = sel - (visibleRows - 1);
}

}  // namespace launcher
