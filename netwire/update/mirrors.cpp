/*
 * Vets mirror addresses, turns them into folders and joins file addresses to them. UsableMirror
 * runs MirrorBase first; OnMirror checks nothing itself, so its `base` must already have come
 * through one of the two.
 */
#include "netwire/update/mirrors.h"

#include <algorithm>

#include "netwire/update/address.h"

namespace netwire {

base::Result<std::string> MirrorBase(std::string_view url) {
  if (!IsAbsoluteReference(url)) return base::Fail("it is not an http or https address");
  // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, and so
  // counting as blanks.
  if (std::ranges::any_of(
          url, [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; })) {
    return base::Fail("it holds blanks or control characters");
  }
  auto a = Address::Parse(url);
  if (!a) return std::unexpected(a.error());
  if (a->HasQuery() || a->HasFragment()) return base::Fail("it has a query or a fragment");
  if (a->HasUserInfo()) return base::Fail("it names a user name or password");
  if (a->Host().empty()) return base::Fail("it names no host");
  std::string base(url);
  if (!base.ends_with('/')) base += '/';
  return base;
}

base::Result<std::string> UsableMirror(std::string_view url, std::string_view manifestURL) {
  auto base = MirrorBase(url);
  if (!base) return base;
  const auto manifest = Address::Parse(manifestURL);
  // A `manifestURL` that does not parse counts as not http, so a plain mirror is then refused.
  if (!PlainMirror(*base) || (manifest && manifest->Scheme() == "http")) return base;
  return base::Fail("it is not https, and the update list came over https");
}

bool PlainMirror(std::string_view base) {
  const auto a = Address::Parse(base);
  // Also false when `base` does not parse.
  return a && !a->Secure();
}

std::string OnMirror(std::string_view base, std::string_view rel) {
  return std::string(base) + std::string(RelativeReference(rel));
}

}  // namespace netwire
