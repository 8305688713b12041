// What an accessibility bridge shows of the screen: the same texts the screen
// draws, read as a player would hear them.

#include "base/utf8.h"
#include "launcher/ui/notes.h"
#include "launcher/ui/ui.h"

namespace launcher {

namespace {

// A version row as a player would read it: stage and version, its summary, and
// whether it is installed, installing or paused.
std::string rowName(const row& r, const Frame& f) {
  std::string name = r.b.Stage.empty() ? r.b.Version : r.b.Stage + " " + r.b.Version;
  if (!r.b.Short.empty()) name += ", " + r.b.Short;
  if (f.prog && r.b.Version == f.busyVer) {
    name += f.paused ? ", paused" : ", installing " + std::to_string(static_cast<int>(100 * f.prog->frac())) + "%";
  } else {
    name += r.installed ? (r.damaged ? ", installed, damaged" : ", installed") : ", not installed";
  }
  return name;
}

}  // namespace

a11y::Model ui::accessibleModel() {
  const std::vector<row> rs = rows();
  const Frame f = frameNow(0, rs);
  a11y::Model m;
  const StatusLine line = statusLine(f);
  m.status = line.text;
  m.statusFailure = line.tone == StatusLine::Tone::failure;
  for (const auto& r : rs) m.rows.push_back(rowName(r, f));
  m.selected = sel < static_cast<int64_t>(rs.size()) ? sel : -1;
  const Buttons b = buttonsOf(f, rs, sel, dataRefused);
  m.refresh = b.refresh;
  m.remove = b.remove;
  m.play = b.play;
  m.banner = {bannerText(f), f.selfHas, !f.selfBusy};
  m.close = {"close", true, true};
  if (f.prog) {
    m.barShown = true;
    m.barPercent = static_cast<int64_t>(100 * f.prog->frac());
    m.barText = barText(f.stage, f.busyVer, f.prog->frac(), f.retryIn);
    m.barStart = "installing " + f.busyVer;
  }
  m.notice = f.notice;
  // The notes panel: what it shows, title first, each line whole.
  if (auto shown = notesShown(rs)) {
    m.notesTitle = shown->b.Short.empty() ? shown->b.Version : shown->b.Short;
    m.notes = m.notesTitle;
    const auto lines = noteLines(*shown, pr.w);
    for (size_t i = 1; i < lines.size(); ++i) m.notes += "\n" + lines[i].text;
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
