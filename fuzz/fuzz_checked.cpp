// The record of a game's last check: never crashes, and the damaged blocks it
// names read back only as runs inside the block list.
#include <cstdlib>

#include "launcher/install/integrity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = launcher::decodeCheckRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r) return 0;
  if (r->stamp.empty()) std::abort();
  if (auto blocks = launcher::runBlocks(r->damagedRuns, 1 << 16)) {
    for (size_t i = 0; i < blocks->size(); ++i) {
      if ((*blocks)[i] < 0 || (*blocks)[i] >= (1 << 16) ||
          (i > 0 && (*blocks)[i] <= (*blocks)[i - 1]))
        std::abort();
    }
    if (launcher::runBlocks(launcher::blockRuns(*blocks), 1 << 16) != blocks) std::abort();
  }
  return 0;
}
