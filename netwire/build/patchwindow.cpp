#include "netwire/build/patchwindow.h"

#include <algorithm>

namespace netwire {

namespace {

// A compressor's block: a match must lie inside the window from the block's end.
constexpr int64_t kBlockRoom = 128 << 10;
constexpr int kWindowLogMin = 10;

// The log2 of the smallest power of two that holds `n` bytes.
int ceilLog2(int64_t n) {
  int log = 0;
  while (log < 62 && (int64_t{1} << log) < n) ++log;
  return log;
}

int64_t needed(int64_t oldSize, int64_t newSize) {
  const int64_t larger = std::max<int64_t>({oldSize, newSize, 0});
  return larger > INT64_MAX - kBlockRoom ? INT64_MAX : larger + kBlockRoom;
}

}  // namespace

int PatchWindowLog(int64_t oldSize, int64_t newSize) {
  return std::clamp(ceilLog2(needed(oldSize, newSize)), kWindowLogMin, kPatchWindowLogMax);
}

bool PatchReachesAll(int64_t oldSize, int64_t newSize) {
  return ceilLog2(needed(oldSize, newSize)) <= kPatchWindowLogMax;
}

}  // namespace netwire
