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

// The pace of the transfer that `p` shows, while it downloads and its speed was
// measured in the last few seconds (a stalled transfer shows none).
std::string pace(const progress& p, const base::Clock& clock) {
  using namespace std::chrono;
  constexpr int64_t kFresh = 3000;
  if (p.Stage() != "downloading" || p.paused.load()) return "";
  const int64_t at = p.rateAt.load();
  const int64_t now = duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
  if (at <= 0 || now - at > kFresh) return "";
  const int64_t total = p.total.load();
  return paceText(p.rate.load(), total > 0 ? std::max<int64_t>(0, total - p.done.load()) : -1);
}

// Star i's x: it drifts right by 0.12 pixels a tick. Painted at the whole pixel
// whose centre its unit square covers, exactly where an unsnapped square would
// land, so that frames can be compared by their star positions.
int32_t starX(int i, int64_t tick) {
  const auto x = static_cast<float>(std::fmod(137.5 * i + static_cast<double>(tick) * 0.12, 900));
  return static_cast<int32_t>(std::ceil(x - 0.5));
}

// The install (or check) that holds the other buttons: running, not paused.
bool busy(const Snapshot& s) { return s.working; }

// When a locked build can be played, in the player's local time.
std::string playableFrom(const row& r) {
  auto at = base::Stamp::Parse(r.unlocks);
  return "playable from " + (at ? at->LocalText() : r.unlocks);
}

}  // namespace

std::string timeLeftText(int64_t seconds) {
  if (seconds < 60) return std::to_string(std::max<int64_t>(1, seconds)) + " s left";
  const int64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min left";
  const std::string hours = std::to_string(minutes / 60) + " h";
  return minutes % 60 == 0 ? hours + " left"
                           : hours + " " + std::to_string(minutes % 60) + " min left";
}

std::string paceText(int64_t rate, int64_t bytesLeft) {
  if (rate <= 0) return "";
  char speed[32];
  // Never "0.0 MB/s": a slow link reads in kilobytes.
  if (rate * 10 < base::kMB) {
    std::snprintf(speed, sizeof speed, "%lld KB/s",
                  static_cast<long long>(std::max<int64_t>(1, rate / base::kKB)));
  } else {
    std::snprintf(speed, sizeof speed, "%.1f MB/s", static_cast<double>(rate) / base::kMB);
  }
  std::string out = std::string(" \u00b7 ") + speed;
  if (bytesLeft >= 0) out += " \u00b7 " + timeLeftText((bytesLeft + rate - 1) / rate);
  return out;
}

std::string barText(std::string_view stage, const std::string& version, double part,
                    int64_t retryIn, std::string_view pace) {
  // While the download waits to try the server again, the countdown says so: a
  // bar that stands still is not a launcher that hangs.
  return std::string(stage) + " " + version + "  " +
         (retryIn > 0 ? "waiting for the server, retrying in " + std::to_string(retryIn) + " s"
                      : std::to_string(static_cast<int>(100 * part)) + "%" + std::string(pace));
}

// A row as the list paints it: its label, summary and tag.
RowLook lookOf(const row& r, int64_t index, bool selected, bool hovered) {
  RowLook look;
  look.index = index;
  look.selected = selected;
  look.fill = selected ? 0.14 : hovered ? 0.1 : 0.05;
  look.edge = selected ? 0.85 : hovered ? 0.45 : 0.22;
  look.label = r.b->Stage.empty() ? r.b->Version : r.b->Stage + " " + r.b->Version;
  look.shortText = clipBytes(r.unlocks.empty() ? r.b->Short : playableFrom(r), 41);
  if (r.orphan) {
    look.tag = "ON DISK", look.tagHue = kOnDisk;
  } else if (r.damaged) {
    // Never the green LATEST of a build that cannot start.
    look.tag = "DAMAGED", look.tagHue = kDanger;
  } else if (r.installed && !r.unlocks.empty()) {
    look.tag = "PRELOADED", look.tagHue = kDim;
  } else if (r.latest && r.installed) {
    look.tag = "LATEST", look.tagHue = kGood;
  } else if (r.latest) {
    look.tag = "UPDATE", look.tagHue = kUpdateTag;
  } else if (r.installed) {
    look.tag = "INSTALLED", look.tagHue = kDim;
  }
  return look;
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
  if (r && r->installed && !r->unlocks.empty() && !r->damaged) {
    // A preloaded build waits for its unlock: the button does nothing.
    b.play = {"PRELOADED " + r->b->Version, true, false};
  } else if (r && r->installed && !r->damaged) {
    b.play = {"PLAY " + r->b->Version, true, canAct};
    b.playing = true;
  } else if (r && !r->unlocks.empty()) {
    b.play = {"PRELOAD " + r->b->Version, true, canAct && expiredOn(s, now).empty()};
  } else {
    // Nothing is installed from an expired list: INSTALL looks refused, as
    // REMOVE does for a version that is not installed.
    b.play = {"INSTALL", true, canAct && r && !r->orphan && expiredOn(s, now).empty()};
  }
  if (const RunFailure* f = failureShown(s)) {
    b.copyLog.shown = true;
    b.playOther = {"PLAY " + f->other, !f->other.empty(), canAct};
  }
  return b;
}

const RunFailure* failureShown(const Snapshot& s) {
  return s.failure && !s.prog && s.notice.empty() ? &*s.failure : nullptr;
}

std::string noticeSaid(const Frame& f) {
  if (!f.failure) return f.notice;
  const a11y::Button& other = f.buttons.playOther;
  return f.notice + "; press " + f.buttons.copyLog.label + " to copy what it wrote" +
         (other.shown ? ", or " + other.label + " to play that version instead" : "") +
         "; Escape dismisses this";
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
    if (!r.unlocks.empty()) name += ", " + playableFrom(r);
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
    case a11y::Control::copyLog: return copyLogBtn;
    case a11y::Control::playOther: return playOtherBtn;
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
    f.barText = barText(s.prog->Stage(), s.busyVer, f.part, secondsToRetry(*s.prog, *s.clock),
                        pace(*s.prog, *s.clock));
  }
  f.notice = s.notice;
  if (const RunFailure* failed = failureShown(s)) {
    f.notice = failed->text;
    f.failure = true;
  }
  // A failed run's notice stops short of its two buttons.
  f.noticeRoom =
      f.failure ? static_cast<double>(failureRect.w) : static_cast<double>(br.x + br.w - noticeX);
  if (s.selfHas) {
    f.banner = true;
    f.bannerHover = bannerRect.has(mx, my) && !s.selfBusy;
    f.bannerText = bannerText(s);
  }
  f.snap = std::move(snap);
  return f;
}

}  // namespace launcher
