// Manifest reading: never crashes, and what it reads writes back to itself.
#include <cstdlib>

#include "netwire/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = netwire::DecodeManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  const std::string once = netwire::EncodeManifest(*m);
  auto back = netwire::DecodeManifest(once);
  if (!back || netwire::EncodeManifest(*back) != once) std::abort();
  return 0;
}
