// What an accessibility bridge shows of the screen: the same frame the screen
// paints, read as a player would hear it.

#include "base/utf8.h"
#include "launcher/ui/notes.h"
#include "launcher/ui/ui.h"

namespace launcher {

a11y::Model ui::accessibleModel() {
  const Frame f = frameNow(0, snapshot());
  const Snapshot& s = *f.snap;
  a11y::Model m;
  m.status = f.status.text;
  m.statusFailure = f.status.tone == StatusLine::Tone::failure;
  for (const auto& r : s.rows) {
    m.rows.push_back(rowName(s, r));
    m.rowTags.push_back(lookOf(r, 0, false, false).tag);
  }
  m.selected = sel < static_cast<int64_t>(s.rows.size()) ? sel : -1;
  m.refresh = f.buttons.refresh;
  m.remove = f.buttons.remove;
  m.play = f.buttons.play;
  m.banner = {bannerText(s), f.banner, !s.selfBusy};
  m.close = {"close", true, true};
  if (f.bar) {
    m.barShown = true;
    m.barPercent = static_cast<int64_t>(100 * f.part);
    m.barText = f.barText;
    m.barStart = "installing " + s.busyVer;
  }
  m.notice = f.notice;
  m.noticeSaid = noticeSaid(f);
  m.copyLog = f.buttons.copyLog;
  m.playOther = f.buttons.playOther;
  // The notes panel: what it shows, title first, each line whole (laid out once
  // for the panel, which paints the same lines).
  if (auto shown = notesShown(s, sel, fullText)) {
    notes_.layout(*shown, pr.w);
    m.notesTitle = shown->b->Short.empty() ? shown->b->Version : shown->b->Short;
    m.notes = notes_.size() > 1 ? m.notesTitle + "\n" + notes_.text() : m.notesTitle;
  }
  m.focus = focus;
  m.say = say;
  m.sayCount = sayCount;
  validText(m);
  return m;
}

void validText(a11y::Model& m) {
  a11y::forEachText(m, [](std::string& text) { text = base::ValidUTF8(text); });
}

}  // namespace launcher
