// One tick of the screen: pointer, wheel and keys, the end of a running install,
// and what a click asks for, in the order banner, rows, close, REFRESH,
// PLAY/INSTALL, REMOVE.

#include <thread>

#include "launcher/install/store.h"
#include "launcher/state/state.h"
#include "launcher/ui/ui.h"

namespace launcher {

namespace {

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
  {
    platform::MutexLock lock(mu);
    if (selfHas && !selfBusy && click && bannerRect.has(mx, my)) {
      selfBusy = true;
      notice = "updating the launcher...";
      std::thread([self = shared_from_this(), b = selfUpd] { self->selfUpdateTask(b); }).detach();
    }
    if (prog) {
      const netwire::Error* err = prog->Err();
      const bool finished = err || prog->ok.load();
      if (err) {
        notice = err->text();
      } else if (finished) {
        notice = "installed " + busyVer;
      }
      if (finished) {
        prog.reset();
        busyVer.clear();
        installedNow = installed();
      }
    }
    busy = !busyVer.empty();
  }
  if (!click) return UpdateResult::goOn;

  for (int64_t i = 0; i < n; ++i) {
    const int64_t vi = i - scrollY;
    if (vi >= 0 && vi < visibleRows && rowRect(vi).has(mx, my)) selectRow(i, n);
  }
  if (xr.has(mx, my)) return UpdateResult::terminate;
  if (refreshBtn.has(mx, my) && !busy) refresh();
  if (sel < n) {
    const row r = rs[static_cast<size_t>(sel)];
    if (playBtn.has(mx, my) && !busy) {
      if (r.installed) {
        updateState([&](launcherState& st) {
          st.LastPlayed = r.b.Version;
          return true;
        });
        auto started = launch(r.b.Version);
        if (started) return UpdateResult::terminate;
        platform::MutexLock lock(mu);
        notice = started.error().text();
      } else {
        startInstall(r.b);
      }
    }
    if (removeBtn.has(mx, my) && r.installed && !busy) {
      auto removed = uninstall(r.b.Version);
      platform::MutexLock lock(mu);
      if (!removed) {
        notice = removed.error().text();
      } else {
        notice = "removed " + r.b.Version + " (your saves are untouched)";
        installedNow = installed();
      }
    }
  }
  return UpdateResult::goOn;
}

void ui::selfUpdateTask(netwire::Build b) {
  // A launcher that the package manager installed is updated there; say so before
  // downloading anything.
  if (auto st = opts.selfReplaceable(); !st) {
    platform::MutexLock lock(mu);
    selfBusy = false;
    notice = st.error().text();
    return;
  }
  auto st = opts.updateSelf(url, b);
  platform::MutexLock lock(mu);
  selfBusy = false;
  notice = "launcher update failed: " + (st ? std::string("the update returned") : st.error().text());
}

}  // namespace launcher
