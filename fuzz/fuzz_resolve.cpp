// resolveURL and the places of a file: pure text work that never fails; an
// absolute build URL stays as it is, and no address of the manifest's lends a
// mirror its user name and password.
#include <cstdlib>

#include "launcher/check/retrieve.h"
#include "launcher/net/mirrors.h"
#include "netwire/update/mirrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto cut = all.find('\n');
  std::string_view m = all.substr(0, cut),
                   u = cut == std::string_view::npos ? "" : all.substr(cut + 1);
  // A third line, when there is one, is a mirror of the list.
  std::string_view mirror;
  if (auto second = u.find('\n'); second != std::string_view::npos) {
    mirror = u.substr(second + 1);
    u = u.substr(0, second);
  }
  const std::string r = launcher::resolveURL(m, u);
  if ((u.starts_with("http://") || u.starts_with("https://")) && r != u) std::abort();
  if (!r.ends_with(u.starts_with('/') ? u.substr(1) : u)) std::abort();
  // Only a mirror the launcher uses (one it ignores would be logged).
  auto base = netwire::MirrorBase(mirror);
  const bool usable = base && (base->starts_with("https://") || m.starts_with("http://"));
  const launcher::Sources from{
      std::string(m), usable ? std::vector{std::string(mirror)} : std::vector<std::string>{}};
  for (const auto& p : launcher::placesOf(from, u)) {
    if (!p.mirror) continue;
    if (!usable || !p.url.starts_with(*base)) std::abort();
    const std::string_view host = std::string_view(p.url).substr(p.url.find("://") + 3);
    if (host.substr(0, host.find('/')).find('@') != std::string_view::npos) std::abort();
  }
  return 0;
}
