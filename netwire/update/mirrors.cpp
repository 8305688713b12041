#include "netwire/update/mirrors.h"

#include <algorithm>

namespace netwire {

base::Result<std::string> MirrorBase(std::string_view url) {
  size_t start = 0;
  if (url.starts_with("https://")) {
    start = 8;
  } else if (url.starts_with("http://")) {
    start = 7;
  } else {
    return base::Fail("it is not an http or https address");
  }
  if (std::ranges::any_of(
          url, [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; })) {
    return base::Fail("it holds blanks or control characters");
  }
  if (url.find_first_of("?#") != std::string_view::npos)
    return base::Fail("it has a query or a fragment");
  const std::string_view authority = url.substr(start, url.find('/', start) - start);
  if (authority.find('@') != std::string_view::npos)
    return base::Fail("it names a user name or password");
  if (authority.empty() || authority.starts_with(':')) return base::Fail("it names no host");
  std::string base(url);
  if (!base.ends_with('/')) base += '/';
  return base;
}

std::string OnMirror(std::string_view base, std::string_view rel) {
  if (rel.starts_with('/')) rel.remove_prefix(1);
  return std::string(base) + std::string(rel);
}

}  // namespace netwire
