#pragma once
// Progress of the publisher's long work (hashing builds, making patches), one line
// a file: redrawn in place on a terminal with percent, speed and time left, and
// one plain line when the file is done when the output is not a terminal.

#include <chrono>
#include <cstdint>
#include <string>

namespace publish {

class Progress {
 public:
  // Work named `what` ("hashing builds/b") over `total` bytes.
  Progress(std::string what, int64_t total);
  // `done` of the total bytes are done. Redraws at most a few times a second.
  void update(int64_t done);
  // The work is done: the final line, with its size, time and speed.
  void finish(const std::string& result = "");

 private:
  using Clock = std::chrono::steady_clock;
  std::string what_;
  int64_t total_;
  bool terminal_;
  Clock::time_point start_, shown_;
};

// Returns `bytes` as people read it: "512 B", "12.1 MiB", "1.00 GiB".
std::string humanSize(int64_t bytes);

}  // namespace publish
