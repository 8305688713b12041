/*
 * Cuts addresses into their parts and builds other addresses from them. piecesOf finds the cuts in
 * any text and cannot refuse it; Address::Parse adds the judgement, asking for a scheme and a
 * readable host and port. The free functions that show, compare or extend an address use the cuts
 * directly, so they also work on text that Parse refuses. The manifest functions resolve
 * references against the manifest's folder and tell whether an address lies in it.
 */
#include "netwire/update/address.h"

#include <algorithm>

#include "base/text.h"

namespace netwire {

namespace {

// The pieces of any text read as an address, none of them judged: where the
// scheme and "://" end (0 without a scheme), where the user name and password
// (with their "@") begin and end, and where the authority, the path and the
// query end. Every reading of an address starts here, so that all of them cut
// it at the same places.
struct Pieces {
  // The offsets never decrease in the order declared here and never pass the text's end, so the
  // differences taken between them as lengths cannot wrap.
  size_t afterScheme = 0;
  size_t userEnd = 0;  // == afterScheme when there is no "@"
  size_t authorityEnd = 0;
  size_t pathEnd = 0;
  size_t queryEnd = 0;  // the fragment's "#", or the end
};

// True iff `s` is a scheme: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(std::string_view s) {
  // Setting bit 0x20 maps A to Z onto a to z and brings no other character into that range.
  auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  return !s.empty() && letter(s[0]) && std::ranges::all_of(s, [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

Pieces piecesOf(std::string_view text) {
  Pieces p;
  if (const size_t s = text.find("://"); s != std::string_view::npos && isScheme(text.substr(0, s)))
    p.afterScheme = s + 3;
  p.authorityEnd = std::min(text.find_first_of("/?#", p.afterScheme), text.size());
  const std::string_view authority = text.substr(p.afterScheme, p.authorityEnd - p.afterScheme);
  // The last "@" divides, so one inside a password stays with it: "u:p@q@h" has the host "h". An
  // "@" in the path or query lies outside the authority and is not seen.
  const size_t at = authority.rfind('@');
  p.userEnd = at == std::string_view::npos ? p.afterScheme : p.afterScheme + at + 1;
  p.pathEnd = std::min(text.find_first_of("?#", p.authorityEnd), text.size());
  p.queryEnd = std::min(text.find('#', p.pathEnd), text.size());
  return p;
}

// Sets the host and port of `a` from `hostPort`; false with `why` when they
// cannot be told apart.
bool splitHostPort(std::string_view hostPort, std::string& host, std::optional<uint16_t>& port,
                   std::string& why) {
  std::string_view rest;
  if (hostPort.starts_with('[')) {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) {
      why = "its IPv6 address has no closing ]";
      return false;
    }
    // The host loses its brackets, while `hostPort_` in the caller keeps them: "[::1]:443" gives
    // "::1" and leaves ":443" as the rest.
    host = hostPort.substr(1, close - 1);
    rest = hostPort.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      why = "its IPv6 address is followed by something other than a port";
      return false;
    }
  } else {
    const size_t colon = std::min(hostPort.find(':'), hostPort.size());
    host = hostPort.substr(0, colon);
    rest = hostPort.substr(colon);
  }
  // A lone ":" is accepted and leaves the port unset, as no colon does.
  if (rest.size() > 1) {
    const auto n = base::ParseDecimal(rest.substr(1), 65535);
    if (!n) {
      why = "its port is not a number up to 65535";
      return false;
    }
    port = static_cast<uint16_t>(*n);
  }
  return true;
}

}  // namespace

base::Result<Address> Address::Parse(std::string_view text) {
  const Pieces p = piecesOf(text);
  if (p.afterScheme == 0) return base::Fail("it has no scheme such as https://");
  Address a;
  a.hostPort_ = text.substr(p.userEnd, p.authorityEnd - p.userEnd);
  if (std::string why; !splitHostPort(a.hostPort_, a.host_, a.port_, why)) return base::Fail(why);
  a.text_ = text;
  a.scheme_ = text.substr(0, p.afterScheme - 3);
  for (char& c : a.scheme_) c = base::LowerASCII(c);
  a.hasUserInfo_ = p.userEnd != p.afterScheme;
  if (a.hasUserInfo_) a.userInfo_ = text.substr(p.afterScheme, p.userEnd - p.afterScheme - 1);
  a.path_ = text.substr(p.authorityEnd, p.pathEnd - p.authorityEnd);
  // A bare "?" counts as an empty query, so Target still writes it. Without a "?", pathEnd and
  // queryEnd are equal.
  a.hasQuery_ = p.pathEnd < p.queryEnd;
  if (a.hasQuery_) a.query_ = text.substr(p.pathEnd + 1, p.queryEnd - p.pathEnd - 1);
  a.hasFragment_ = p.queryEnd < text.size();
  return a;
}

base::Result<Address> Address::Parse(std::string_view text, std::string_view defaultScheme) {
  if (piecesOf(text).afterScheme != 0) return Parse(text);
  return Parse(std::string(defaultScheme) + "://" + std::string(text));
}

std::string Address::Target() const {
  std::string t = path_.empty() ? "/" : path_;
  if (hasQuery_) t += "?" + query_;
  return t;
}

std::string Address::Origin() const {
  std::string o = scheme_ + "://" + hostPort_;
  for (char& c : o) c = base::LowerASCII(c);
  return o;
}

std::string ShownAddress(std::string_view text) {
  // The user info, the query and the fragment are left out.
  const Pieces p = piecesOf(text);
  return std::string(text.substr(0, p.afterScheme)) +
         std::string(text.substr(p.userEnd, p.pathEnd - p.userEnd));
}

std::string AddressKey(std::string_view text) {
  // Only the user info goes; letter case, query and fragment stay.
  const Pieces p = piecesOf(text);
  return std::string(text.substr(0, p.afterScheme)) + std::string(text.substr(p.userEnd));
}

std::string OriginOf(std::string_view text) {
  auto a = Address::Parse(text);
  return a ? a->Origin() : "";
}

std::string AddQuery(std::string_view text, std::string_view pair) {
  const Pieces p = piecesOf(text);
  return std::string(text.substr(0, p.queryEnd)) + (p.pathEnd < p.queryEnd ? "&" : "?") +
         std::string(pair) + std::string(text.substr(p.queryEnd));
}

std::string AddToPath(std::string_view text, std::string_view suffix) {
  const Pieces p = piecesOf(text);
  return std::string(text.substr(0, p.pathEnd)) + std::string(suffix) +
         std::string(text.substr(p.pathEnd));
}

bool IsAbsoluteReference(std::string_view u) {
  return u.starts_with("http://") || u.starts_with("https://");
}

std::string_view RelativeReference(std::string_view u) {
  if (u.starts_with('/')) u.remove_prefix(1);
  return u;
}

std::string ResolveURL(std::string_view manifestURL, std::string_view u) {
  if (IsAbsoluteReference(u)) return std::string(u);
  const size_t slash = manifestURL.rfind('/');
  if (slash == std::string_view::npos) return std::string(u);
  return std::string(manifestURL.substr(0, slash + 1)) + std::string(RelativeReference(u));
}

std::optional<std::string> ManifestFolder(std::string_view manifestURL) {
  auto a = Address::Parse(manifestURL);
  if (!a || a->Path().empty()) return std::nullopt;
  return ResolveURL(manifestURL, "");
}

std::optional<std::string> InManifestFolder(std::string_view manifestURL, std::string_view u) {
  const auto folder = ManifestFolder(manifestURL);
  if (!folder) return std::nullopt;
  const std::string in = AddressKey(*folder), key = AddressKey(u);
  if (!key.starts_with(in)) return std::nullopt;
  return key.substr(in.size());
}

std::optional<std::string_view> ReferencePath(std::string_view u) {
  if (IsAbsoluteReference(u)) return std::nullopt;
  // The result is a view into `u` and lasts only as long as its text; "/a/b?x" gives "a/b".
  const std::string_view rel = RelativeReference(u);
  return rel.substr(0, std::min(rel.find_first_of("?#"), rel.size()));
}

}  // namespace netwire
