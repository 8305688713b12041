// Version reduction and comparison: a reduced name is always a safe directory
// name, and comparison is antisymmetric.
#include <cstdlib>

#include "launcher/store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto cut = all.find('\n');
  std::string_view a = all.substr(0, cut),
                   b = cut == std::string_view::npos ? "" : all.substr(cut + 1);
  const std::string s = launcher::safeVersion(a);
  if (s.empty() || s.size() > 24 || s == "." || s == ".." || s.find('/') != std::string::npos)
    std::abort();
  if (s.front() == '.' || s.front() == '-' || s.back() == '.' || s.back() == '-') std::abort();
  if (launcher::cmpVersion(a, b) != -launcher::cmpVersion(b, a)) std::abort();
  if (launcher::cmpVersion(a, a) != 0) std::abort();
  return 0;
}
