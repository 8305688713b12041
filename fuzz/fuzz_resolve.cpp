// resolveURL: pure text work that never fails; an absolute build URL stays as it is.
#include <cstdlib>

#include "launcher/install/retrieve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto cut = all.find('\n');
  std::string_view m = all.substr(0, cut), u = cut == std::string_view::npos ? "" : all.substr(cut + 1);
  const std::string r = launcher::resolveURL(m, u);
  if ((u.starts_with("http://") || u.starts_with("https://")) && r != u) std::abort();
  if (!r.ends_with(u.starts_with('/') ? u.substr(1) : u)) std::abort();
  return 0;
}
