// The address value, resolveURL and the places of a file: pure text work that
// never fails. No form for messages or records holds a user name and password,
// an absolute build URL stays as it is, and no address of the manifest's lends
// a mirror its user name and password.
#include <cstdlib>

#include "launcher/check/retrieve.h"
#include "launcher/net/mirrors.h"
#include "netwire/update/address.h"
#include "netwire/update/mirrors.h"

namespace {

// Aborts unless `text`'s shown form holds no query or fragment and, when it is
// an address, its shown form and key name no user.
void checkForms(std::string_view text) {
  const std::string shown = netwire::ShownAddress(text), key = netwire::AddressKey(text);
  if (shown.find_first_of("?#") != std::string::npos) std::abort();
  auto a = netwire::Address::Parse(text);
  if (!a) return;
  if (a->Text() != text || a->HostPort().find('@') != std::string::npos) std::abort();
  // Read again, neither names a user: nothing is left to cut.
  auto k = netwire::Address::Parse(key);
  if (!k || k->HasUserInfo() || netwire::AddressKey(key) != key) std::abort();
  // The safe form of an address is an address of the same server and path.
  auto s = netwire::Address::Parse(shown);
  if (!s || s->HasUserInfo() || s->HasQuery() || s->HasFragment() ||
      s->HostPort() != a->HostPort() || s->Path() != a->Path() || s->Origin() != a->Origin()) {
    std::abort();
  }
}

}  // namespace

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
  for (std::string_view text : {m, u, mirror}) checkForms(text);
  const std::string r = launcher::resolveURL(m, u);
  if ((u.starts_with("http://") || u.starts_with("https://")) && r != u) std::abort();
  if (!r.ends_with(u.starts_with('/') ? u.substr(1) : u)) std::abort();
  // Only a mirror the launcher uses (one it ignores would be logged).
  auto base = netwire::UsableMirror(mirror, m);
  const launcher::Sources from{
      std::string(m), base ? std::vector{std::string(mirror)} : std::vector<std::string>{}};
  for (const auto& p : launcher::placesOf(from, u)) {
    if (!p.mirror) continue;
    auto at = netwire::Address::Parse(p.url);
    if (!base || !p.url.starts_with(*base) || !at || at->HasUserInfo()) std::abort();
  }
  return 0;
}
