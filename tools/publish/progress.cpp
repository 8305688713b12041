#include "tools/publish/progress.h"

#include <unistd.h>

#include <cstdio>

#include "base/text.h"

namespace publish {

namespace {

double mbPerSecond(int64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / base::kMB : 0;
}

}  // namespace

std::string humanSize(int64_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < (int64_t{1} << 30)) {
    std::snprintf(buf, sizeof buf, "%.1f %s",
                  static_cast<double>(bytes) / (bytes < base::kMB ? 1024.0 : base::kMB),
                  bytes < base::kMB ? "KiB" : "MiB");
  } else {
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / 1073741824.0);
  }
  return buf;
}

Progress::Progress(std::string what, int64_t total)
    : what_(std::move(what)),
      total_(total),
      terminal_(::isatty(STDOUT_FILENO) == 1),
      start_(Clock::now()) {}

void Progress::update(int64_t done) {
  if (!terminal_) return;
  const auto now = Clock::now();
  if (now - shown_ < std::chrono::milliseconds(200)) return;
  shown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double pct = total_ > 0 ? 100.0 * done / total_ : 100;
  const double rate = mbPerSecond(done, seconds);
  const double left = done > 0 ? seconds * (total_ - done) / done : 0;
  std::printf("\r%s: %3.0f%%  %.1f MB/s  %.0f s left\x1b[K", what_.c_str(), pct, rate, left);
  std::fflush(stdout);
}

void Progress::finish(const std::string& result) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::printf("%s%s: %s in %.1f s (%.1f MB/s)%s%s\n", terminal_ ? "\r" : "", what_.c_str(),
              humanSize(total_).c_str(), seconds, mbPerSecond(total_, seconds),
              result.empty() ? "" : ", ", result.c_str());
  if (terminal_) std::fputs("\x1b[K", stdout);
  std::fflush(stdout);
}

}  // namespace publish
