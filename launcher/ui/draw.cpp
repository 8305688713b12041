// One frame of the screen, painted from scratch in painter's order; the launcher
// update banner is painted last on every way out.

#include <chrono>
#include <cmath>
#include <cstdio>

#include "launcher/ui/canvas.h"
#include "launcher/ui/notes.h"
#include "launcher/ui/style.h"
#include "launcher/ui/ui.h"
#include "base/text.h"

namespace launcher {

using namespace style;

namespace {

// Runs a function when the scope ends.
template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

}  // namespace

namespace {

constexpr int kStars = 90;

// Whole seconds, rounded up, until the download of `p` tries the server again;
// 0 when it does not wait.
int64_t secondsToRetry(const progress& p) {
  using namespace std::chrono;
  const int64_t at = p.retryAt.load();
  const int64_t left = at - duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return at > 0 && left > 0 ? (left + 999) / 1000 : 0;
}

// Star i's x: it drifts right by 0.12 pixels a tick. Painted at the whole pixel
// whose centre its unit square covers, exactly where an unsnapped square would
// land, so that frames can be compared by their star positions.
int32_t starX(int i, int64_t tick) {
  const auto x = static_cast<float>(std::fmod(137.5 * i + static_cast<double>(tick) * 0.12, 900));
  return static_cast<int32_t>(std::ceil(x - 0.5));
}

}  // namespace

Frame ui::frameNow(uint64_t canvas, const std::vector<row>& rs) {
  Frame f;
  f.canvas = canvas;
  f.focus = focus;
  f.mx = mx, f.my = my, f.sel = sel, f.scrollY = scrollY, f.noteY = noteY;
  f.fullText = fullText;
  f.stars.resize(kStars);
  for (int i = 0; i < kStars; ++i) f.stars[static_cast<size_t>(i)] = starX(i, tick);
  for (const auto& r : rs) {
    f.installed.push_back(r.installed);
    f.fetch.push_back(r.fetch);
    f.damaged.push_back(r.damaged);
  }
  {
    platform::MutexLock lock(mu);
    f.loadErr = loadErr;
    f.loading = loading;
    f.man = man;
    f.installedNow = installedNow;
    f.prog = prog;
    f.busyVer = busyVer;
    f.notice = notice;
    f.selfHas = selfHas;
    f.selfBusy = selfBusy;
    f.selfSize = selfUpd.Size;
    f.expired = expiredOn(man.get());
  }
  if (f.loading) f.dots = (tick / 20) - (tick / 80) * 4;
  if (f.prog) {
    f.done = f.prog->done.load();
    f.total = f.prog->total.load();
    f.stage = f.prog->Stage();
    f.paused = f.prog->paused.load();
    f.retryIn = secondsToRetry(*f.prog);
  }
  return f;
}

std::string barText(std::string_view stage, const std::string& version, double part, int64_t retryIn) {
  // While the download waits to try the server again, the countdown says so: a
  // bar that stands still is not a launcher that hangs.
  return std::string(stage) + " " + version + "  " +
         (retryIn > 0 ? "waiting for the server, retrying in " + std::to_string(retryIn) + " s"
                      : std::to_string(static_cast<int>(100 * part)) + "%");
}

StatusLine statusLine(const Frame& f) {
  if (f.loading) return {StatusLine::Tone::checking, "checking for updates"};
  if (!f.loadErr.empty()) return {StatusLine::Tone::failure, f.loadErr};
  if (!f.expired.empty()) return {StatusLine::Tone::failure, "the update list expired on " + f.expired};
  if (f.man) return {StatusLine::Tone::plain, "latest version is " + f.man->Latest};
  return {};
}

Buttons buttonsOf(const Frame& f, const std::vector<row>& rs, int64_t sel, bool dataRefused) {
  // A paused install holds nothing up: only its bar stays. A refused data folder
  // holds everything up.
  const bool canAct = (f.busyVer.empty() || f.paused) && !dataRefused;
  const auto n = static_cast<int64_t>(rs.size());
  const row* r = sel >= 0 && sel < n ? &rs[static_cast<size_t>(sel)] : nullptr;
  Buttons b;
  b.refresh = {"REFRESH", true, canAct};
  b.remove = {"REMOVE", true, canAct && r && r->installed};
  // A damaged build never starts: INSTALL repairs it.
  if (r && r->installed && !r->damaged) {
    b.play = {"PLAY " + r->b.Version, true, canAct};
  } else {
    // Nothing is installed from an expired list: INSTALL looks refused, as
    // REMOVE does for a version that is not installed.
    b.play = {"INSTALL", true, canAct && r && !r->orphan && f.expired.empty()};
  }
  return b;
}

std::string bannerText(const Frame& f) {
  if (f.selfBusy) return "updating the launcher, it will restart itself...";
  char label[128];
  std::snprintf(label, sizeof label, "A NEWER LAUNCHER IS AVAILABLE -- click to update (%.1f MB)",
                static_cast<double>(f.selfSize) / base::kMB);
  return label;
}

rect controlRect(a11y::Control c) {
  switch (c) {
    case a11y::Control::list: return lr;
    case a11y::Control::refresh: return refreshBtn;
    case a11y::Control::remove: return removeBtn;
    case a11y::Control::play: return playBtn;
    case a11y::Control::banner: return bannerRect;
    case a11y::Control::close: return xr;
    case a11y::Control::none: break;
  }
  return rect{};
}

std::string ui::progressText() {
  std::shared_ptr<progress> p;
  std::string version;
  {
    platform::MutexLock lock(mu);
    p = prog;
    version = busyVer;
  }
  return p ? barText(p->Stage(), version, p->frac(), secondsToRetry(*p)) : "";
}

void ui::drawStars(Canvas& screen, const Frame& f) const {
  for (int i = 0; i < kStars; ++i) {
    const double a = std::fabs(std::sin(static_cast<double>(i))) * 0.28 + 0.1;
    screen.fillF(f.stars[static_cast<size_t>(i)], std::fmod(79.3 * i, 600), 1, 1, col(kStar, a));
  }
}

void ui::drawSelfUpdate(Canvas& screen, const Frame& f) const {
  if (!f.selfHas) return;
  const bool hover = bannerRect.has(mx, my) && !f.selfBusy;
  const double a = hover ? 0.22 : 0.1, e = hover ? 0.95 : 0.55;
  screen.fill(bannerRect, col(kBannerFill, a));
  screen.stroke(bannerRect, 1.2f, col(kBannerEdge, e));
  screen.draw(bannerText(f), 28, 567, 12, col(kBannerText, 0.95));
}

void ui::Draw(Canvas& screen) {
  const std::vector<row> rs = rows();
  Frame f = frameNow(screen.serial(), rs);
  if (f == painted_) return;  // the canvas already shows exactly this frame
  screen.clear(kBackground);
  drawStars(screen, f);
  Finally banner{[&] {
    drawSelfUpdate(screen, f);
    // The focus ring, only once the player has pressed Tab; around the banner
    // too, which is painted last.
    if (f.focus != a11y::Control::none) {
      const rect c = controlRect(f.focus);
      screen.stroke(rect{c.x - 3, c.y - 3, c.w + 6, c.h + 6}, 2, col(kFocusRing, 0.95));
    }
    painted_ = std::move(f);
  }};

  screen.draw("AMBREVAST", 28, 26, 30, col(kTitle, 1));
  screen.draw("LAUNCHER", 232, 36, 14, col(kAccent, 0.7));

  const bool xHover = xr.has(mx, my);
  screen.fill(xr, col(kCloseFill, xHover ? 0.18 : 0.06));
  screen.stroke(xr, 1.2f, col(kCloseEdge, xHover ? 0.95 : 0.45));
  // The cross: for each direction d of (-1, -1) and (-1, 1), a line from the
  // centre + 7d to the centre - 7d.
  constexpr double xcx = 870, xcy = 34;
  for (double dy : {-1.0, 1.0}) {
    screen.line(xcx - 7, xcy + 7 * dy, xcx + 7, xcy - 7 * dy, 1.8, col(kCloseCross, 0.85));
  }

  const std::string &sBusyVer = f.busyVer, &sNotice = f.notice;
  const bool sLoading = f.loading;
  const auto& sProg = f.prog;

  const StatusLine line = statusLine(f);
  std::string status = line.text;
  Hue statusHue = kStatus;
  if (line.tone == StatusLine::Tone::checking) {
    status += std::string(static_cast<size_t>(f.dots), '.');
    statusHue = kDim;
  } else if (line.tone == StatusLine::Tone::failure) {
    statusHue = kDanger;
  }
  screen.draw(clipBytes(status, 117), 28, 70, 12, col(statusHue, 0.95));

  const auto n = static_cast<int64_t>(rs.size());
  screen.fill(lr, col(kPanel, 0.6));
  screen.stroke(lr, 1, col(kAccent, 0.18));
  if (rs.empty() && !sLoading) {
    screen.draw("nothing installed and nothing offered", 218, 301, 12, col(kDim, 0.7), Align::center);
  }
  for (int64_t i = 0; i < n; ++i) {
    const int64_t vi = i - scrollY;
    if (vi < 0 || vi >= visibleRows) continue;
    const row& r = rs[static_cast<size_t>(i)];
    const rect rr = rowRect(vi);
    double bg = 0.05, bd = 0.22;
    if (rr.has(mx, my)) bg = 0.1, bd = 0.45;
    if (i == sel) bg = 0.14, bd = 0.85;
    screen.fill(rr, col(kRow, bg));
    screen.stroke(rr, 1.2f, col(kAccent, bd));
    if (i == sel) screen.fill(rect{rr.x, rr.y, 3, rr.h}, col(kAccent, 0.9));
    const std::string label = r.b.Stage.empty() ? r.b.Version : r.b.Stage + " " + r.b.Version;
    const auto top = static_cast<double>(rr.y);
    screen.draw(label, 46, top + 8, 15, col(kText, 1));
    screen.draw(clipBytes(r.b.Short, 41), 46, top + 29, 10, col(kDim, 0.8));
    const char* tag = nullptr;
    Hue tagHue{};
    if (r.orphan) {
      tag = "ON DISK", tagHue = kOnDisk;
    } else if (r.latest && r.installed) {
      tag = "LATEST", tagHue = kGood;
    } else if (r.latest) {
      tag = "UPDATE", tagHue = kUpdateTag;
    } else if (r.installed) {
      tag = "INSTALLED", tagHue = kDim;
    }
    if (tag) screen.draw(tag, 390, top + 16, 10, col(tagHue, 0.95), Align::end);
  }

  screen.fill(pr, col(kPanel, 0.6));
  screen.stroke(pr, 1, col(kAccent, 0.18));
  if (auto shown = notesShown(rs)) drawNotes(screen, *shown);

  auto button = [&](const rect& r, const std::string& label, Hue h, bool on) {
    double a = 0.1, edge = 0.55, txt = 0.95;
    if (r.has(mx, my) && on) a = 0.2, edge = 0.95;
    if (!on) h = kDisabled, edge = 0.3, txt = 0.45;
    screen.fill(r, col(h.r * 0.5, h.g * 0.5, h.b * 0.5, a));
    screen.stroke(r, 1.5f, col(h, edge));
    screen.draw(label, static_cast<double>(r.x + r.w / 2), static_cast<double>(r.y + 17), 14, col(h, txt),
                Align::center);
  };
  const Buttons b = buttonsOf(f, rs, sel, dataRefused);
  button(refreshBtn, b.refresh.label, kAccent, b.refresh.sensitive);
  button(removeBtn, b.remove.label, kDanger, b.remove.sensitive);
  const bool playing =
      sel < n && rs[static_cast<size_t>(sel)].installed && !rs[static_cast<size_t>(sel)].damaged;
  button(playBtn, b.play.label, playing ? kGood : kWarm, b.play.sensitive);

  if (sProg) {
    screen.fill(br, col(kPanel, 0.8));
    screen.stroke(br, 1, col(kAccent, 0.4));
    const double part = sProg->frac();
    screen.fill(rect{30, 486, static_cast<int64_t>(840 * part), 20}, col(f.paused ? kDim : kGood, 0.75));
    screen.draw(barText(f.stage, sBusyVer, part, f.retryIn), 450, 490, 11, col(kText, 1), Align::center);
  } else if (!sNotice.empty()) {
    screen.draw(clipBytes(sNotice, 127), 28, 490, 11, col(kNotice, 0.85));
  }
}

}  // namespace launcher
