// The kept manifest's file: never crashes, and a copy it reads is one that the
// launcher could have written (a signature of whole bytes).
#include <cstdlib>

#include "launcher/check/retrieve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto k = launcher::decodeKept(std::string(reinterpret_cast<const char*>(data), size));
  if (k && k->raw.size() > size) std::abort();
  return 0;
}
