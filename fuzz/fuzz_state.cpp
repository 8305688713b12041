// The state file reader: never crashes, and a decoded state saves to bytes that
// decode to the same state (texts that are valid UTF-8 survive exactly).
#include <cstdlib>

#include "launcher/state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = launcher::decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
  auto back = launcher::decodeState(launcher::encodeState(s));
  if (back.LastManifest != s.LastManifest || back.LastPlayed != s.LastPlayed) std::abort();
  return 0;
}
