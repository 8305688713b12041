#include "netwire/update/proxy.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "netwire/update/address.h"

namespace netwire {

namespace {

// The IPv4 address `text` as a number, or nullopt when it is none.
std::optional<uint32_t> ipv4Of(std::string_view text) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// True iff the entry `entry` ("ADDRESS" or "ADDRESS/BITS") names the IPv4
// address `host`: the same address, or their first BITS bits agree (BITS 0:
// all of them).
bool namesAddress(uint32_t host, std::string_view entry) {
  const size_t slash = std::min(entry.find('/'), entry.size());
  int64_t bits = 32;
  if (slash + 1 < entry.size()) {
    const auto n = base::ParseDecimal(entry.substr(slash + 1), 32);
    if (!n) return false;
    if (*n > 0) bits = *n;
  }
  const auto net = ipv4Of(entry.substr(0, slash));
  const uint32_t mask = bits == 32 ? ~uint32_t{0} : ~(~uint32_t{0} >> bits);
  return net && ((host ^ *net) & mask) == 0;
}

// True iff the entry `entry` names the host name `host` (its trailing "."
// already gone): it or a domain it lies in.
bool namesHost(std::string_view host, std::string_view entry) {
  if (entry.ends_with('.')) entry.remove_suffix(1);
  if (entry.starts_with('.')) entry.remove_prefix(1);
  if (entry.empty() || entry.size() > host.size()) return false;
  if (entry.size() == host.size()) return base::EqualFoldASCII(host, entry);
  return host[host.size() - entry.size() - 1] == '.' &&
         base::EqualFoldASCII(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

Environment ProcessEnvironment() {
  return [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
}

bool NoProxyExempts(std::string_view host, std::string_view list) {
  if (host.empty()) return false;
  if (list == "*") return true;
  const auto ip = ipv4Of(host);
  if (!ip && host.ends_with('.')) host.remove_suffix(1);
  auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
  while (!list.empty()) {
    size_t end = 0;
    while (end < list.size() && !separator(list[end])) ++end;
    const std::string_view entry = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    if (entry.empty()) continue;
    if (ip ? namesAddress(*ip, entry) : namesHost(host, entry)) return true;
  }
  return false;
}

std::string ProxyFor(std::string_view url, const Environment& env) {
  const auto address = Address::Parse(url);
  if (!address) return "";
  std::string noProxy = env("no_proxy");
  if (noProxy.empty()) noProxy = env("NO_PROXY");
  if (NoProxyExempts(address->Host(), noProxy)) return "";
  const std::string lower = address->Scheme() + "_proxy";
  std::string proxy = env(lower);
  if (proxy.empty() && address->Scheme() != "http") {
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    proxy = env(upper);
  }
  if (proxy.empty()) proxy = env("all_proxy");
  if (proxy.empty()) proxy = env("ALL_PROXY");
  return proxy;
}

}  // namespace netwire
