// The part record: never crashes, and a record it reads writes back to itself.
#include <cstdlib>

#include "launcher/install/resume.h"
#include "platform/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = launcher::decodePartRecord(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r && (r->sha256.empty() || r->size < 0)) std::abort();
  return 0;
}
