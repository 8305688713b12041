// One tick of the screen: pointer, wheel and keys, the end of a running install,
// and what a click or a button's key asks for, in the order banner, rows, close,
// REFRESH, PLAY/INSTALL, REMOVE.

#include <iterator>
#include <optional>

#include "launcher/ui/ui.h"

namespace launcher {

namespace {

constexpr int64_t kWheelRows = 3;     // list rows per unit of wheel movement
constexpr int64_t kWheelPixels = 34;  // notes pixels per unit of wheel movement
constexpr int64_t kPagePixels = 370;  // notes pixels per PageDown or PageUp

// The control after `now` in the order Tab visits them (before it, when not
// `forward`), skipping the banner when there is none.
a11y::Control nextFocus(a11y::Control now, bool forward, bool banner) {
  constexpr a11y::Control order[] = {a11y::Control::list, a11y::Control::refresh, a11y::Control::remove,
                                     a11y::Control::play, a11y::Control::banner, a11y::Control::close};
  constexpr int kCount = static_cast<int>(std::size(order));
  int at = now == a11y::Control::none ? (forward ? -1 : 0) : static_cast<int>(now);
  do {
    at = (at + (forward ? 1 : kCount - 1)) % kCount;
  } while (order[at] == a11y::Control::banner && !banner);
  return order[at];
}

}  // namespace

void ui::refuse(const std::string& why) {
  say = why;
  ++sayCount;
}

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
  // A row chosen through the accessibility bus is selected as a click selects it.
  if (in.selectRow >= 0 && in.selectRow < n) selectRow(in.selectRow, n);
  scrollY = clampInt(scrollY, 0, std::max<int64_t>(0, n - visibleRows));
  noteY = clampInt(noteY, 0, noteMax);
  if (sel >= n) sel = 0;

  bool busy, gameRuns;
  bool updateSelf = false;
  // The control pressed through the bus, or the focused one with Space.
  const a11y::Control activated = in.press != a11y::Control::none ? in.press : in.space ? focus : a11y::Control::none;
  {
    platform::MutexLock lock(mu);
    // PLAY's check of a changed build passed and the game started.
    gameRuns = gameStarted;
    // Tab and Shift+Tab move the focus ring over the controls there are now; the
    // bus may put it on one.
    if (in.tab || in.backTab) focus = nextFocus(focus, in.tab, selfHas);
    if (in.focusOn != a11y::Control::none && (in.focusOn != a11y::Control::banner || selfHas)) focus = in.focusOn;
    // The banner covers the buttons' lower edge; a click on it is meant for the
    // banner alone, so it presses nothing beneath (even while the update runs).
    const bool bannerPressed = (click && bannerRect.has(mx, my)) || activated == a11y::Control::banner;
    if (selfHas && bannerPressed) {
      if (!selfBusy) {
        updateSelf = true;
      } else if (activated == a11y::Control::banner) {
        refuse("the launcher is already being updated");
      }
      click = false;
    }
    // An install whose task has ended (and read the disk again) says how it went;
    // a paused one keeps its bar.
    if (prog && installEnded && !prog->paused.load()) {
      const base::Error* err = prog->Err();
      notice = (err ? err->text() : "installed " + busyVer) +
               (prog->Note().empty() ? "" : "; " + std::string(prog->Note()));
      prog.reset();
      busyVer.clear();
    }
    // A click on the running install's bar, or Escape, pauses it: the transfer
    // stops and what arrived stays for PLAY/INSTALL to continue.
    const bool running = prog && !prog->paused.load();
    if (running && (in.escape || (click && br.has(mx, my)))) prog->stopAsked.store(true);
    busy = running;
  }
  if (gameRuns) return UpdateResult::terminate;
  if (updateSelf) {
    if (auto st = session_.startSelfUpdate(); !st) {
      platform::MutexLock lock(mu);
      notice = st.error().text();
    }
  }
  // A click on a failure on the status line shows all of it in the notes panel.
  if (click && statusRect.has(mx, my)) {
    if (StatusLine line = statusLine(frameNow(0, rs)); line.tone == StatusLine::Tone::failure) {
      fullText = std::move(line.text);
      noteY = 0;
    }
  }
  // A button is pressed by a click on it, by its key, through the bus or with
  // Space on its focus.
  auto pressed = [&](const rect& r, bool key, a11y::Control c) {
    return key || activated == c || (click && r.has(mx, my));
  };
  const bool closeHit = pressed(xr, in.quit, a11y::Control::close),
             refreshHit = pressed(refreshBtn, in.f5, a11y::Control::refresh),
             playHit = pressed(playBtn, in.enter, a11y::Control::play),
             removeHit = pressed(removeBtn, in.del, a11y::Control::remove);
  // A player who cannot see that a button cannot act now hears why instead.
  if (activated != a11y::Control::none && activated != a11y::Control::list && activated != a11y::Control::banner &&
      activated != a11y::Control::close) {
    const Buttons b = buttonsOf(frameNow(0, rs), rs, sel, dataRefused);
    const a11y::Button& button = activated == a11y::Control::refresh  ? b.refresh
                                 : activated == a11y::Control::remove ? b.remove
                                                                      : b.play;
    if (!button.sensitive) {
      std::string why = busy ? " while an install runs" : "";
      refuse(button.label + " is not available" + why);
      return UpdateResult::goOn;
    }
  }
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
      if (r.installed && !r.damaged) {
        // Started now, or once a check of the changed build has passed.
        auto started = session_.play(r.b.Version);
        if (started && *started) return UpdateResult::terminate;
        if (!started) {
          platform::MutexLock lock(mu);
          notice = started.error().text();
        }
      } else if (auto st = session_.startInstall(r.b); !st) {
        platform::MutexLock lock(mu);
        notice = st.error().text();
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
