// The key note of a launcher build as a file of any bytes: never crash, never
// read outside the file, and what is found fits in the note segment it came from.
#include <cstdlib>
#include <cstring>

#include "netwire/build/keynote.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto found =
      netwire::FindKeyNote([&](char* buf, size_t n, uint64_t offset) -> std::optional<size_t> {
        if (offset >= size) return 0;
        const size_t k = std::min<uint64_t>(n, size - offset);
        std::memcpy(buf, data + offset, k);
        return k;
      });
  if (found && found->size() > netwire::kKeyNoteLimit) std::abort();
  return 0;
}
