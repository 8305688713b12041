// One frame of the screen, painted from scratch in painter's order; the launcher
// update banner is painted last on every way out.

#include <cmath>
#include <cstdio>

#include "launcher/ui/canvas.h"
#include "launcher/ui/notes.h"
#include "launcher/ui/ui.h"

namespace launcher {

namespace {

constexpr RGBA kBackground{8, 10, 20, 255};

// Runs a function when the scope ends.
template <class F>
struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F>
Finally(F) -> Finally<F>;

}  // namespace

void ui::drawStars(Canvas& screen) const {
  for (int i = 0; i < 90; ++i) {
    const double f = i;
    const double x = std::fmod(137.5 * f + static_cast<double>(tick) * 0.12, 900);
    const double y = std::fmod(79.3 * f, 600);
    const double a = std::fabs(std::sin(f)) * 0.28 + 0.1;
    screen.fillF(x, y, 1, 1, col(0.7, 0.85, 1, a));
  }
}

void ui::drawSelfUpdate(Canvas& screen) {
  bool busy, has;
  int64_t size;
  {
    platform::MutexLock lock(mu);
    busy = selfBusy;
    size = selfUpd.Size;
    has = selfHas;
  }
  if (!has) return;
  const bool hover = bannerRect.has(mx, my) && !busy;
  const double a = hover ? 0.22 : 0.1, e = hover ? 0.95 : 0.55;
  screen.fill(bannerRect, col(1, 0.82, 0.35, a));
  screen.stroke(bannerRect, 1.2f, col(1, 0.85, 0.45, e));
  char label[128];
  if (busy) {
    std::snprintf(label, sizeof label, "updating the launcher, it will restart itself...");
  } else {
    std::snprintf(label, sizeof label, "A NEWER LAUNCHER IS AVAILABLE -- click to update (%.1f MB)",
                  static_cast<double>(size) / 1048576);
  }
  screen.draw(label, 28, 567, 12, col(1, 0.9, 0.6, 0.95));
}

void ui::Draw(Canvas& screen) {
  screen.clear(kBackground);
  drawStars(screen);
  Finally banner{[&] { drawSelfUpdate(screen); }};

  screen.draw("AMBREVAST", 28, 26, 30, col(0.85, 0.94, 1, 1));
  screen.draw("LAUNCHER", 232, 36, 14, col(0.48, 0.88, 1, 0.7));

  const bool xHover = xr.has(mx, my);
  screen.fill(xr, col(0.9, 0.45, 0.4, xHover ? 0.18 : 0.06));
  screen.stroke(xr, 1.2f, col(1, 0.55, 0.48, xHover ? 0.95 : 0.45));
  // The cross: for each direction d of (-1, -1) and (-1, 1), a line from the
  // centre + 7d to the centre - 7d.
  constexpr double xcx = 870, xcy = 34;
  for (double dy : {-1.0, 1.0}) {
    screen.line(xcx - 7, xcy + 7 * dy, xcx + 7, xcy - 7 * dy, 1.8, col(1, 0.68, 0.62, 0.85));
  }

  std::string sLoadErr, sBusyVer, sNotice;
  bool sLoading;
  std::shared_ptr<const netwire::Manifest> sMan;
  std::shared_ptr<progress> sProg;
  {
    platform::MutexLock lock(mu);
    sLoadErr = loadErr;
    sLoading = loading;
    sMan = man;
    sProg = prog;
    sBusyVer = busyVer;
    sNotice = notice;
  }

  double sr = 0.55, sg = 0.95, sb = 0.55;
  std::string status;
  if (sLoading) {
    status = "checking for updates" + std::string(static_cast<size_t>((tick / 20) - (tick / 80) * 4), '.');
    sr = 0.62, sg = 0.72, sb = 0.86;
  } else if (!sLoadErr.empty()) {
    status = sLoadErr;
    sr = 1, sg = 0.5, sb = 0.45;
  } else if (sMan) {
    status = "latest version is " + sMan->Latest;
  }
  screen.draw(clipBytes(status, 117), 28, 70, 12, col(sr, sg, sb, 0.95));

  const std::vector<row> rs = rows();
  const auto n = static_cast<int64_t>(rs.size());
  screen.fill(lr, col(0.02, 0.04, 0.08, 0.6));
  screen.stroke(lr, 1, col(0.48, 0.88, 1, 0.18));
  if (rs.empty() && !sLoading) {
    screen.draw("nothing installed and nothing offered", 218, 301, 12, col(0.62, 0.72, 0.86, 0.7), Align::center);
  }
  for (int64_t i = 0; i < n; ++i) {
    const int64_t vi = i - scrollY;
    if (vi < 0 || vi >= visibleRows) continue;
    const row& r = rs[static_cast<size_t>(i)];
    const rect rr = rowRect(vi);
    double bg = 0.05, bd = 0.22;
    if (rr.has(mx, my)) bg = 0.1, bd = 0.45;
    if (i == sel) bg = 0.14, bd = 0.85;
    screen.fill(rr, col(0.3, 0.52, 0.72, bg));
    screen.stroke(rr, 1.2f, col(0.48, 0.88, 1, bd));
    if (i == sel) screen.fill(rect{rr.x, rr.y, 3, rr.h}, col(0.48, 0.88, 1, 0.9));
    const std::string label = r.b.Stage.empty() ? r.b.Version : r.b.Stage + " " + r.b.Version;
    const auto top = static_cast<double>(rr.y);
    screen.draw(label, 46, top + 8, 15, col(0.9, 0.96, 1, 1));
    screen.draw(clipBytes(r.b.Short, 41), 46, top + 29, 10, col(0.62, 0.72, 0.86, 0.8));
    const char* tag = nullptr;
    double tr = 0, tg = 0, tb = 0;
    if (r.orphan) {
      tag = "ON DISK", tr = 0.7, tg = 0.7, tb = 0.7;
    } else if (r.latest && r.installed) {
      tag = "LATEST", tr = 0.42, tg = 0.95, tb = 0.55;
    } else if (r.latest) {
      tag = "UPDATE", tr = 1, tg = 0.72, tb = 0.3;
    } else if (r.installed) {
      tag = "INSTALLED", tr = 0.62, tg = 0.72, tb = 0.86;
    }
    if (tag) screen.draw(tag, 390, top + 16, 10, col(tr, tg, tb, 0.95), Align::end);
  }

  screen.fill(pr, col(0.02, 0.04, 0.08, 0.6));
  screen.stroke(pr, 1, col(0.48, 0.88, 1, 0.18));
  if (sel < n) drawNotes(screen, rs[static_cast<size_t>(sel)]);

  const bool canAct = sBusyVer.empty();
  auto button = [&](const rect& r, const std::string& label, double cr, double cg, double cb, bool on) {
    double a = 0.1, edge = 0.55, txt = 0.95;
    if (r.has(mx, my) && on) a = 0.2, edge = 0.95;
    if (!on) cr = 0.42, cg = 0.47, cb = 0.55, edge = 0.3, txt = 0.45;
    screen.fill(r, col(cr * 0.5, cg * 0.5, cb * 0.5, a));
    screen.stroke(r, 1.5f, col(cr, cg, cb, edge));
    screen.draw(label, static_cast<double>(r.x + r.w / 2), static_cast<double>(r.y + 17), 14, col(cr, cg, cb, txt),
                Align::center);
  };
  button(refreshBtn, "REFRESH", 0.48, 0.88, 1, canAct);
  std::string playLabel = "INSTALL";
  double pr2 = 1, pg = 0.78, pb = 0.42;
  bool canPlay = false;
  const bool selInstalled = sel < n && rs[static_cast<size_t>(sel)].installed;
  if (sel < n && selInstalled) {
    playLabel = "PLAY " + rs[static_cast<size_t>(sel)].b.Version;
    pr2 = 0.42, pg = 0.95, pb = 0.55;
    canPlay = canAct;
  } else if (sel < n) {
    canPlay = canAct && !rs[static_cast<size_t>(sel)].orphan;
  }
  button(removeBtn, "REMOVE", 1, 0.5, 0.45, canAct && selInstalled);
  button(playBtn, playLabel, pr2, pg, pb, canPlay);

  if (sProg) {
    screen.fill(br, col(0.02, 0.04, 0.08, 0.8));
    screen.stroke(br, 1, col(0.48, 0.88, 1, 0.4));
    const double f = sProg->frac();
    screen.fill(rect{30, 486, static_cast<int64_t>(840 * f), 20}, col(0.42, 0.95, 0.55, 0.75));
    const std::string msg = std::string(sProg->Stage()) + " " + sBusyVer + "  " +
                            std::to_string(static_cast<int>(100 * f)) + "%";
    screen.draw(msg, 450, 490, 11, col(0.9, 0.96, 1, 1), Align::center);
  } else if (!sNotice.empty()) {
    screen.draw(clipBytes(sNotice, 127), 28, 490, 11, col(0.85, 0.92, 1, 0.85));
  }
}

}  // namespace launcher
