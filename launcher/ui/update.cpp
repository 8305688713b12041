// One tick of the screen: pointer, wheel and keys, the focus ring, and what a
// click or a button's key asks of the session, in the order banner, rows, close,
// REFRESH, PLAY/INSTALL, REMOVE.

#include <iterator>

#include "base/utf8.h"
#include "launcher/ui/ui.h"

namespace launcher {

namespace {

constexpr int64_t kWheelRows = 3;     // list rows per unit of wheel movement
constexpr int64_t kWheelPixels = 34;  // notes pixels per unit of wheel movement
constexpr int64_t kPagePixels = 370;  // notes pixels per PageDown or PageUp

// The control after `now` in the order Tab visits them (before it, when not
// `forward`) that `canFocus` allows; `now` when there is none.
template <class CanFocus>
a11y::Control nextFocus(a11y::Control now, bool forward, CanFocus canFocus) {
  constexpr a11y::Control order[] = {a11y::Control::list,      a11y::Control::copyLog,
                                     a11y::Control::playOther, a11y::Control::refresh,
                                     a11y::Control::remove,    a11y::Control::play,
                                     a11y::Control::banner,    a11y::Control::close};
  constexpr int kCount = static_cast<int>(std::size(order));
  int at = now == a11y::Control::none ? (forward ? -1 : 0) : static_cast<int>(now);
  for (int step = 0; step < kCount; ++step) {
    at = (at + (forward ? 1 : kCount - 1)) % kCount;
    if (canFocus(order[at])) return order[at];
  }
  return now;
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
  const std::shared_ptr<const Snapshot> snap = snapshot();
  const Snapshot& s = *snap;
  session_.poll();
  // A game started: the launcher gets out of the way.
  if (s.gameStarted) return UpdateResult::terminate;
  scroll(in, static_cast<int64_t>(s.rows.size()));
  moveFocus(in, s);
  return act(in, s);
}

void ui::scroll(const Input& in, int64_t n) {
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
}

void ui::moveFocus(const Input& in, const Snapshot& s) {
  // Tab and Shift+Tab move the focus ring over the controls that can act now, so
  // that each stop is one a player can use (the first: the list and its selected
  // row, when there are rows).
  const Buttons b = buttonsOf(s, sel, session_.now());
  if (in.tab || in.backTab) {
    focus = nextFocus(focus, in.tab, [&](a11y::Control c) {
      switch (c) {
        case a11y::Control::list: return !s.rows.empty();
        case a11y::Control::copyLog: return b.copyLog.shown;
        case a11y::Control::playOther: return b.playOther.shown && b.playOther.sensitive;
        case a11y::Control::refresh: return b.refresh.sensitive;
        case a11y::Control::remove: return b.remove.sensitive;
        case a11y::Control::play: return b.play.sensitive;
        case a11y::Control::banner: return s.selfHas && !s.selfBusy;
        case a11y::Control::close: return true;
        case a11y::Control::none: break;
      }
      return false;
    });
  }
  // The bus may put the focus ring on any control there is; the ring leaves the
  // buttons of a failed run's notice when they go.
  auto shown = [&](a11y::Control c) {
    return c == a11y::Control::banner      ? s.selfHas
           : c == a11y::Control::copyLog   ? b.copyLog.shown
           : c == a11y::Control::playOther ? b.playOther.shown
                                           : true;
  };
  if (in.focusOn != a11y::Control::none && shown(in.focusOn)) focus = in.focusOn;
  if (!shown(focus)) focus = a11y::Control::none;
}

void ui::actOnFailure(const Input& in, const Snapshot& s, a11y::Control activated) {
  const RunFailure* failed = failureShown(s);
  if (!failed) return;
  const Buttons b = buttonsOf(s, sel, session_.now());
  // Escape or a click on the notice dismisses it for good.
  if (in.escape || (click && failureRect.has(mx, my))) {
    session_.dismissFailure();
  } else if (activated == a11y::Control::copyLog || (click && copyLogBtn.has(mx, my))) {
    // The window layer puts it on the desktop's clipboard after this tick.
    const std::string out = session_.gameOutput(failed->version);
    if (out.empty()) {
      refuse(failed->version + " wrote nothing to copy");
    } else {
      clipboard_ = base::ValidUTF8(out);
      refuse("copied the last " + std::to_string((out.size() + 1023) / 1024) + " KiB of what " +
             failed->version + " wrote");
    }
  } else if (b.playOther.shown && b.playOther.sensitive &&
             (activated == a11y::Control::playOther || (click && playOtherBtn.has(mx, my)))) {
    session_.play(failed->other);
  }
}

UpdateResult ui::act(const Input& in, const Snapshot& s) {
  // The control pressed through the bus, or the one with the focus ring by Space,
  // or by Enter when the ring is on a button. Enter anywhere else stands for
  // PLAY/INSTALL.
  const bool ringOnButton = focus != a11y::Control::none && focus != a11y::Control::list;
  const a11y::Control activated = in.press != a11y::Control::none          ? in.press
                                  : in.space || (in.enter && ringOnButton) ? focus
                                                                           : a11y::Control::none;
  const bool busy = s.working;
  // The banner covers the buttons' lower edge; a click on it is meant for the
  // banner alone, so it presses nothing beneath (even while the update runs).
  if (s.selfHas && ((click && bannerRect.has(mx, my)) || activated == a11y::Control::banner)) {
    if (!s.selfBusy) {
      session_.updateSelf();
    } else if (activated == a11y::Control::banner) {
      refuse("the launcher is already being updated");
    }
    click = false;
  }
  // A click on the running install's bar, or Escape, pauses it: the transfer
  // stops and what arrived stays for PLAY/INSTALL to continue. Without a bar the
  // line may name a failed run, with its own buttons.
  if (in.escape || (click && br.has(mx, my))) session_.pause();
  if (!s.dataRefused) actOnFailure(in, s, activated);
  // A click on a failure on the status line shows all of it in the notes panel.
  if (click && statusRect.has(mx, my)) {
    if (StatusLine line = statusLine(s, session_.now()); line.tone == StatusLine::Tone::failure) {
      fullText = std::move(line.text);
      noteY = 0;
    }
  }
  // A button is pressed by a click on it, by its key, through the bus or with
  // Space or Enter on its focus.
  auto pressed = [&](const rect& r, bool key, a11y::Control c) {
    return key || activated == c || (click && r.has(mx, my));
  };
  const bool closeHit = pressed(xr, in.quit, a11y::Control::close),
             refreshHit = pressed(refreshBtn, in.f5, a11y::Control::refresh),
             playHit = pressed(playBtn, in.enter && !ringOnButton, a11y::Control::play),
             removeHit = pressed(removeBtn, in.del, a11y::Control::remove);
  // A player who cannot see that a button cannot act now hears why instead.
  if (activated == a11y::Control::refresh || activated == a11y::Control::remove ||
      activated == a11y::Control::play || activated == a11y::Control::playOther) {
    const Buttons b = buttonsOf(s, sel, session_.now());
    const a11y::Button& button = activated == a11y::Control::refresh  ? b.refresh
                                 : activated == a11y::Control::remove ? b.remove
                                 : activated == a11y::Control::play   ? b.play
                                                                      : b.playOther;
    if (!button.sensitive) {
      refuse(button.label + " is not available" + (busy ? " while an install runs" : ""));
      return UpdateResult::goOn;
    }
  }
  if (s.dataRefused) return closeHit ? UpdateResult::terminate : UpdateResult::goOn;
  const auto n = static_cast<int64_t>(s.rows.size());
  if (click) {
    for (int64_t i = 0; i < n; ++i) {
      const int64_t vi = i - scrollY;
      if (vi >= 0 && vi < visibleRows && rowRect(vi).has(mx, my)) selectRow(i, n);
    }
  }
  if (closeHit) return UpdateResult::terminate;
  if (refreshHit && !busy) session_.refresh();
  if (sel < n && !busy) {
    const row& r = s.rows[static_cast<size_t>(sel)];
    // A preloaded build waits for its unlock: the big button does nothing.
    const bool waits = r.installed && !r.unlocks.empty() && !r.damaged;
    if (playHit && !waits && r.installed && !r.damaged) {
      session_.play(r.b->Version);
    } else if (playHit && !waits) {
      session_.install(*r.b);
    }
    if (removeHit && r.installed) session_.remove(r.b->Version);
  }
  return UpdateResult::goOn;
}

}  // namespace launcher
