// One tick of the screen: pointer, wheel and keys, the end of a running install,
// and what a click or a button's key asks for, in the order banner, rows, close,
// REFRESH, PLAY/INSTALL, REMOVE.

#include <optional>

#include "launcher/ui/ui.h"

namespace launcher {

namespace {

// What a refused install or self-update from an expired list says.
std::string refusedAsExpired(const std::string& expires) {
  return "the update list expired on " + expires + "; nothing is installed from it";
}

constexpr int64_t kWheelRows = 3;     // list rows per unit of wheel movement
constexpr int64_t kWheelPixels = 34;  // notes pixels per unit of wheel movement
constexpr int64_t kPagePixels = 370;  // notes pixels per PageDown or PageUp

}  // namespace

UpdateResult ui::Update(const Input& in) {
  ++tick;
  mx = in.mx;
  my = in.my;
  click = in.click;

  const std::vector<row> rs = rows();
  const auto n = static_cast<int64_t>(rs.size());

  if (in.wheelDy != 0) {
    if (pr.has(mx, my)) {
      noteY -= static_cast<int64_t>(in.wheelDy * kWheelPixels);
    } else {
      scrollY -= static_cast<int64_t>(in.wheelDy * kWheelRows);
    }
  }
  if (in.pageDown) {
    noteY += kPagePixels;
  } else if (in.pageUp) {
    noteY -= kPagePixels;
  } else if (in.arrowDown) {
    selectRow(sel + 1, n);
  } else if (in.arrowUp) {
    selectRow(sel - 1, n);
  }
  scrollY = clampInt(scrollY, 0, std::max<int64_t>(0, n - visibleRows));
  noteY = clampInt(noteY, 0, noteMax);
  if (sel >= n) sel = 0;

  bool busy;
  std::optional<netwire::Build> updateTo;
  std::string expired, failure;
  {
    platform::MutexLock lock(mu);
    expired = expiredOn(man.get());
    // What the status line shows in the colour of a failure.
    if (!loading) failure = !loadErr.empty() ? loadErr : expired.empty() ? "" : "the update list expired on " + expired;
    // The banner covers the buttons' lower edge; a click on it is meant for the
    // banner alone, so it presses nothing beneath (even while the update runs).
    if (selfHas && click && bannerRect.has(mx, my)) {
      if (!selfBusy && !expired.empty()) {
        notice = refusedAsExpired(expired);
      } else if (!selfBusy) {
        updateTo = selfUpd;
      }
      click = false;
    }
    // An install whose task has ended (and read the disk again) says how it went;
    // a paused one keeps its bar.
    if (prog && installEnded && !prog->paused.load()) {
      const base::Error* err = prog->Err();
      notice = err ? err->text() : "installed " + busyVer;
      prog.reset();
      busyVer.clear();
    }
    // A click on the running install's bar, or Escape, pauses it: the transfer
    // stops and what arrived stays for PLAY/INSTALL to continue.
    const bool running = prog && !prog->paused.load();
    if (running && (in.escape || (click && br.has(mx, my)))) prog->stopAsked.store(true);
    busy = running;
  }
  if (updateTo) session_.startSelfUpdate(std::move(*updateTo));
  // A click on a failure on the status line shows all of it in the notes panel.
  if (click && statusRect.has(mx, my) && !failure.empty()) {
    fullText = failure;
    noteY = 0;
  }
  // A button is pressed by a click on it or by its key.
  auto pressed = [&](const rect& r, bool key) { return key || (click && r.has(mx, my)); };
  const bool closeHit = pressed(xr, in.quit), refreshHit = pressed(refreshBtn, in.f5),
             playHit = pressed(playBtn, in.enter), removeHit = pressed(removeBtn, in.del);
  if (!click && !closeHit && !refreshHit && !playHit && !removeHit) return UpdateResult::goOn;
  if (dataRefused) return closeHit ? UpdateResult::terminate : UpdateResult::goOn;

  if (click) {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t vi = i - scrollY;
      if (vi >= 0 && vi < visibleRows && rowRect(vi).has(mx, my)) selectRow(i, n);
    }
  }
  if (closeHit) return UpdateResult::terminate;
  if (refreshHit && !busy) session_.refresh();
  if (sel < n) {
    const row r = rs[static_cast<size_t>(sel)];
    if (playHit && !busy) {
      if (r.installed) {
        auto started = session_.play(r.b.Version);
        if (started) return UpdateResult::terminate;
        platform::MutexLock lock(mu);
        notice = started.error().text();
      } else if (!expired.empty()) {
        platform::MutexLock lock(mu);
        notice = refusedAsExpired(expired);
      } else {
        session_.startInstall(r.b);
      }
    }
    if (removeHit && r.installed && !busy) {
      auto removed = session_.remove(r.b.Version);
      platform::MutexLock lock(mu);
      notice = removed ? "removed " + r.b.Version + " (your saves are untouched)" : removed.error().text();
    }
  }
  return UpdateResult::goOn;
}

}  // namespace launcher
