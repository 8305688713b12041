#pragma once
// Which proxy a request goes through, read from the environment as libcurl
// reads it: the launcher's transport is libcurl, which names the proxy it used
// in errors by this rule, and the publisher's client goes where curl would.

#include <functional>
#include <string>
#include <string_view>

namespace netwire {

// Looks up an environment variable: its value, "" when it is unset or empty.
using Environment = std::function<std::string(std::string_view name)>;

// The environment of this process.
Environment ProcessEnvironment();

// True iff the no_proxy list `list` exempts `host` (as Address::Host() gives
// it: an IPv6 literal without its brackets): the list is exactly "*", or one
// of its entries (separated by commas or blanks) names it. A host name is named
// by an entry equal to it or to a domain it lies in, a leading and a trailing
// "." of either ignored and case ignored ("example.org" and ".example.org" both
// name "www.example.org", never "notexample.org"); an IPv4 address by an entry
// that is the same address or a network that holds it ("10.0.0.0/8"), never by
// a name or a domain. An IPv6 address is compared as a name, so an entry must
// write it alike ("::1"), as libcurl 7.88 compares them.
bool NoProxyExempts(std::string_view host, std::string_view list);

// Returns the proxy, as the environment writes it, that a request for `url`
// goes through: none ("") when no_proxy (else NO_PROXY) exempts its host;
// otherwise SCHEME_proxy in lower case ("https_proxy"), then in upper case
// ("HTTPS_PROXY") for every scheme but http (HTTP_PROXY can be set by a web
// server's client for a CGI program, so it is never read), then all_proxy,
// then ALL_PROXY; "" when none is set or `url` is no address.
std::string ProxyFor(std::string_view url, const Environment& env = ProcessEnvironment());

}  // namespace netwire
