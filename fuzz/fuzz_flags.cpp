// The flag parser over argument lists split at NUL bytes.
#include <cstdlib>

#include "launcher/main/flags.h"

// Turns raw bytes into arguments for parseFlags and aborts if an error comes back without status 2
// or without a message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  // Pushed even when empty, so zero bytes of input give one empty argument and "a\0" gives "a" and
  // "".
  args.push_back(cur);
  auto r = launcher::parseFlags(args, "prog", "https://h/manifest.json");
  if (r.kind == launcher::ParsedFlags::Kind::error && (r.status != 2 || r.message.empty()))
    std::abort();
  return 0;
}
