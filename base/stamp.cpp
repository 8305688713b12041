/*
 * Converts times between seconds since 1970 and their written forms, and reads spans. Parse takes
 * the fixed UTC form apart by position, checks the parts and the calendar date, and adds them up
 * to seconds. Text and HttpDate go the other way through one shared split into date and time of
 * day, without the machine's time zone; LocalText uses that zone and falls back to Text. ExpiredAt
 * builds on Parse.
 */
#include "base/stamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/text.h"

namespace base {

namespace {

using namespace std::chrono;

// The value of the digits text[at, at + n), which must all be digits.
std::optional<int> field(std::string_view text, size_t at, size_t n) {
  auto v = ParseDecimal(text.substr(at, n));
  if (!v || !AllDigits(text.substr(at, n))) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

Stamp Stamp::Now() {
  return Stamp{std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()};
}

std::optional<Stamp> Stamp::Parse(std::string_view text) {
  // The size is tested first, which keeps the fixed indexes in range.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  auto y = field(text, 0, 4), mo = field(text, 5, 2), d = field(text, 8, 2);
  auto h = field(text, 11, 2), mi = field(text, 14, 2), s = field(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  // Refuses days that the month lacks: 2027-02-29 fails, 2028-02-29 passes.
  if (!date.ok()) return std::nullopt;
  const auto at =
      sys_days{date}.time_since_epoch() + hours{*h} + minutes{*mi} + std::chrono::seconds{*s};
  return Stamp{duration_cast<std::chrono::seconds>(at).count()};
}

namespace {

// The civil date and time of `s` seconds since the epoch.
struct Civil {
  year_month_day date;
  hh_mm_ss<std::chrono::seconds> time;
};

Civil civil(int64_t s) {
  const sys_seconds at{std::chrono::seconds{s}};
  // floor, unlike a cast, rounds toward the past, so the time of day is never negative: -1 gives
  // 1969-12-31 and 23:59:59.
  const auto day = floor<days>(at);
  return Civil{year_month_day{day}, hh_mm_ss<std::chrono::seconds>{at - day}};
}

}  // namespace

std::string Stamp::Text() const {
  const Civil c = civil(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(c.date.year()),
                static_cast<unsigned>(c.date.month()), static_cast<unsigned>(c.date.day()),
                static_cast<int>(c.time.hours().count()),
                static_cast<int>(c.time.minutes().count()),
                static_cast<int>(c.time.seconds().count()));
  return buf;
}

std::string Stamp::LocalText() const {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  char buf[64];
  // When strftime returns 0 the buffer's content is unspecified, so it is not used.
  if (!localtime_r(&t, &local) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M %Z", &local) == 0)
    return Text();
  return buf;
}

std::string Stamp::HttpDate() const {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Civil c = civil(seconds);
  // c_encoding() counts from Sunday as 0, the order of kDays; months count from 1, hence the - 1
  // below.
  const weekday wd{sys_days{c.date}};
  char buf[64];
  std::snprintf(
      buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
      static_cast<unsigned>(c.date.day()), kMonths[static_cast<unsigned>(c.date.month()) - 1],
      static_cast<int>(c.date.year()), static_cast<int>(c.time.hours().count()),
      static_cast<int>(c.time.minutes().count()), static_cast<int>(c.time.seconds().count()));
  return buf;
}

std::optional<int64_t> ParseSpan(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const char unit = text.back();
  const int64_t per = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 0;
  if (per == 0) return std::nullopt;
  constexpr int64_t kTenYears = 3653 * 86400;
  // Bounding the count first keeps the product within ten years and from overflowing: at most 3653
  // for days, 87672 for hours.
  auto n = ParseDecimal(text.substr(0, text.size() - 1), kTenYears / per);
  if (!n || *n == 0) return std::nullopt;
  return *n * per;
}

bool ExpiredAt(std::string_view expires, int64_t now) {
  if (expires.empty()) return false;
  auto at = Stamp::Parse(expires);
  // The stamp's own second is not yet expired; expiry starts one second later.
  return !at || now > at->seconds;
}

}  // namespace base
