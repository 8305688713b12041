// What the screen shows, in one place: every text, colour and state of a frame,
// computed from the session's snapshot and the screen's own state.

#include "launcher/ui/view.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/stamp.h"
#include "base/text.h"
#include "launcher/canvas/canvas.h"
#include "launcher/ui/ui.h"

namespace launcher {

using namespace style;

namespace {

constexpr int kStars = 90;

// Whole seconds, rounded up, until the download of `p` tries the server again;
// 0 when it does not wait.
int64_t secondsToRetry(const progress& p, const base::Clock& clock) {
  using namespace std::chrono;
  const int64_t at = p.retryAt.load();
  const int64_t left = at - duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
  return at > 0 && left > 0 ? (left + 999) / 1000 : 0;
}

// Star i's x: it drifts right by 0.12 pixels a tick. Painted at the whole pixel
// whose centre its unit square covers, exactly where an unsnapped square would
// land, so that frames can be compared by their star positions.
int32_t starX(int i, int64_t tick) {
  const auto x = static_cast<float>(std::fmod(137.5 * i + static_cast<double>(tick) * 0.12, 900));
  return static_cast<int32_t>(std::ceil(x - 0.5));
}

// A row as the list paints it: its label, summary and tag.
RowLook lookOf(const row& r, int64_t index, bool selected, bool hovered) {
  RowLook look;
  look.index = index;
  look.selected = selected;
  look.fill = selected ? 0.14 : hovered ? 0.1 : 0.05;
  look.edge = selected ? 0.85 : hovered ? 0.45 : 0.22;
  look.label = r.b->Stage.empty() ? r.b->Version : r.b->Stage + " " + r.b->Version;
  look.shortText = clipBytes(r.b->Short, 41);
  if (r.orphan) {
    look.tag = "ON DISK", look.tagHue = kOnDisk;
  } else if (r.latest && r.installed) {
    look.tag = "LATEST", look.tagHue = kGood;
  } else if (r.latest) {
    look.tag = "UPDATE", look.tagHue = kUpdateTag;
  } else if (r.installed) {
    look.tag = "INSTALLED", look.tagHue = kDim;
  }
  return look;
}

// The install (or check) that holds the other buttons: running, not paused.
bool busy(const Snapshot& s) { return s.working; }

}  // namespace

std::string barText(std::string_view stage, const std::string& version, double part,
                    int64_t retryIn) {
  // While the download waits to try the server again, the countdown says so: a
  // bar that stands still is not a launcher that hangs.
  return std::string(stage) + " " + version + "  " +
         (retryIn > 0 ? "waiting for the server, retrying in " + std::to_string(retryIn) + " s"
                      : std::to_string(static_cast<int>(100 * part)) + "%");
}

std::string expiredOn(const Snapshot& s, int64_t now) {
  return s.man && base::ExpiredAt(s.man->Expires, now) ? s.man->Expires : "";
}

StatusLine statusLine(const Snapshot& s, int64_t now) {
  // Nothing can be installed: said first, whatever the check finds.
  if (!s.dataUnwritable.empty()) return {StatusLine::Tone::failure, s.dataUnwritable};
  if (s.loading) return {StatusLine::Tone::checking, "checking for updates"};
  if (!s.loadErr.empty()) return {StatusLine::Tone::failure, s.loadErr};
  if (const std::string expired = expiredOn(s, now); !expired.empty()) {
    return {StatusLine::Tone::failure, "the update list expired on " + expired};
  }
  if (s.man && !s.viaMirror.empty())
    return {StatusLine::Tone::failure, s.viaMirror + "; latest version is " + s.man->Latest};
  if (s.man) return {StatusLine::Tone::plain, "latest version is " + s.man->Latest};
  return {};
}

Buttons buttonsOf(const Snapshot& s, int64_t sel, int64_t now) {
  // A paused install holds nothing up: only its bar stays. A refused data folder
  // holds everything up.
  const bool canAct = !busy(s) && !s.dataRefused;
  const auto n = static_cast<int64_t>(s.rows.size());
  const row* r = sel >= 0 && sel < n ? &s.rows[static_cast<size_t>(sel)] : nullptr;
  Buttons b;
  b.refresh = {"REFRESH", true, canAct};
  b.remove = {"REMOVE", true, canAct && r && r->installed};
  if (r && r->installed && !r->damaged) {
    b.play = {"PLAY " + r->b->Version, true, canAct};
    b.playing = true;
  } else {
    // Nothing is installed from an expired list: INSTALL looks refused, as
    // REMOVE does for a version that is not installed.
    b.play = {"INSTALL", true, canAct && r && !r->orphan && expiredOn(s, now).empty()};
  }
  return b;
}

std::string bannerText(const Snapshot& s) {
  if (s.selfBusy) return "updating the launcher, it will restart itself...";
  char label[128];
  std::snprintf(label, sizeof label, "A NEWER LAUNCHER IS AVAILABLE -- click to update (%.1f MB)",
                static_cast<double>(s.selfUpd.Size) / base::kMB);
  return label;
}

std::string rowName(const Snapshot& s, const row& r) {
  std::string name = r.b->Stage.empty() ? r.b->Version : r.b->Stage + " " + r.b->Version;
  if (!r.b->Short.empty()) name += ", " + r.b->Short;
  if (s.prog && r.b->Version == s.busyVer) {
    name += s.prog->paused.load()
                ? ", paused"
                : ", installing " + std::to_string(static_cast<int>(100 * s.prog->frac())) + "%";
  } else {
    name += r.installed ? (r.damaged ? ", installed, damaged" : ", installed") : ", not installed";
  }
  return name;
}

std::optional<row> notesShown(const Snapshot& s, int64_t sel, const std::string& fullText) {
  if (!fullText.empty()) {
    auto whole = std::make_shared<netwire::Build>();
    whole->Short = "the whole message";
    whole->Notes = fullText;
    row r;
    r.b = std::move(whole);
    return r;
  }
  if (sel >= 0 && sel < static_cast<int64_t>(s.rows.size()))
    return s.rows[static_cast<size_t>(sel)];
  return std::nullopt;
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

Frame ui::frameNow(uint64_t canvas, std::shared_ptr<const Snapshot> snap) const {
  const Snapshot& s = *snap;
  const int64_t now = session_.now();
  Frame f;
  f.canvas = canvas;
  f.mx = mx, f.my = my, f.sel = sel, f.scrollY = scrollY, f.noteY = noteY;
  f.fullText = fullText;
  f.focus = focus;
  f.stars.resize(kStars);
  for (int i = 0; i < kStars; ++i) f.stars[static_cast<size_t>(i)] = starX(i, tick);
  f.status = statusLine(s, now);
  if (s.loading) f.dots = (tick / 20) - (tick / 80) * 4;
  f.xHover = xr.has(mx, my);
  f.emptyText = s.rows.empty() && !s.loading;
  const auto n = static_cast<int64_t>(s.rows.size());
  for (int64_t i = std::max<int64_t>(0, scrollY); i < std::min(n, scrollY + visibleRows); ++i) {
    f.rows.push_back(
        lookOf(s.rows[static_cast<size_t>(i)], i, i == sel, rowRect(i - scrollY).has(mx, my)));
  }
  f.buttons = buttonsOf(s, sel, now);
  if (s.prog) {
    f.bar = true;
    f.part = s.prog->frac();
    f.paused = s.prog->paused.load();
    f.barText = barText(s.prog->Stage(), s.busyVer, f.part, secondsToRetry(*s.prog, *s.clock));
  }
  f.notice = s.notice;
  if (s.selfHas) {
    f.banner = true;
    f.bannerHover = bannerRect.has(mx, my) && !s.selfBusy;
    f.bannerText = bannerText(s);
  }
  f.snap = std::move(snap);
  return f;
}

}  // namespace launcher
