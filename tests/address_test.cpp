/*
 * Pins down how addresses are split, shown, compared, extended and resolved, and which mirrors and
 * proxies follow from them. The tests run tables of cases through the functions and name the input
 * when one fails, so a new rule is mostly a new row. Some functions work on a parsed Address;
 * others take raw text and must give a defined answer even for text that Address::Parse refuses.
 * Nothing here touches the network, and the proxy variables come from a map, not from the real
 * environment.
 */
#include "netwire/update/address.h"

#include <gtest/gtest.h>

#include <map>

#include "netwire/update/mirrors.h"
#include "netwire/update/proxy.h"

namespace netwire {
namespace {

TEST(Address, Parts) {
  struct Case {
    std::string text;
    std::string scheme, host, hostPort;
    // Optional because 0 is a port of its own: "h:0" gives 0, while "h" and "h:" both give none.
    std::optional<uint16_t> port;
    std::string path;
    std::string query = "";
    bool user = false, hasQuery = false, fragment = false;
  };
  // The user info ends at the last @ before the path: a@b@h:1/x@y has host h and port 1, and the @
  // in its path stays there. The first # ends the query, so in h#f?q the ? belongs to the fragment
  // and there is no query. An empty query still counts as one ("h/?"), which is why hasQuery is
  // checked apart from the query's text.
  const std::vector<Case> cases = {
      {"https://h.example/a/m.json", "https", "h.example", "h.example", {}, "/a/m.json"},
      {"HTTPS://H.example/A", "https", "H.example", "H.example", {}, "/A"},
      {"Http://h", "http", "h", "h", {}, ""},
      {"http://h:8080", "http", "h", "h:8080", 8080, ""},
      {"http://h:/x", "http", "h", "h:", {}, "/x"},
      {"http://h:0/", "http", "h", "h:0", 0, "/"},
      {"http://h:65535/", "http", "h", "h:65535", 65535, "/"},
      {"https://[::1]/x", "https", "::1", "[::1]", {}, "/x"},
      {"https://[::1]:8443/x", "https", "::1", "[::1]:8443", 8443, "/x"},
      {"https://[fe80::1%25eth0]", "https", "fe80::1%25eth0", "[fe80::1%25eth0]", {}, ""},
      {"https://u:p@h/x", "https", "h", "h", {}, "/x", "", true},
      {"https://@h/x", "https", "h", "h", {}, "/x", "", true},
      {"https://a@b@h:1/x@y", "https", "h", "h:1", 1, "/x@y", "", true},
      {"https://h/x?q=1&r=a/b#f", "https", "h", "h", {}, "/x", "q=1&r=a/b", false, true, true},
      {"https://h?q", "https", "h", "h", {}, "", "q", false, true},
      {"https://h/?", "https", "h", "h", {}, "/", "", false, true},
      {"https://h#f?q", "https", "h", "h", {}, "", "", false, false, true},
      {"https://", "https", "", "", {}, ""},
      {"https://:443/x", "https", "", ":443", 443, "/x"},
      {"svn+ssh.1-x://h", "svn+ssh.1-x", "h", "h", {}, ""},
      {"http://a b/", "http", "a b", "a b", {}, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = Address::Parse(c.text);
    // An assertion, not an expectation: reading the parts of a failed parse would be undefined.
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->Text(), c.text);
    EXPECT_EQ(a->Scheme(), c.scheme);
    EXPECT_EQ(a->Host(), c.host);
    EXPECT_EQ(a->HostPort(), c.hostPort);
    EXPECT_EQ(a->Port(), c.port);
    EXPECT_EQ(a->Path(), c.path);
    EXPECT_EQ(a->Query(), c.query);
    EXPECT_EQ(a->HasUserInfo(), c.user);
    EXPECT_EQ(a->HasQuery(), c.hasQuery);
    EXPECT_EQ(a->HasFragment(), c.fragment);
  }
}

TEST(Address, Junk) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "it has no scheme such as https://"},
      {"h.example/m.json", "it has no scheme such as https://"},
      {"://h/x", "it has no scheme such as https://"},
      {"http:/h/x", "it has no scheme such as https://"},
      {"1http://h/", "it has no scheme such as https://"},
      {"a b://h/", "it has no scheme such as https://"},
      {"x/y?u=http://h/", "it has no scheme such as https://"},
      {"https://[::1/x", "its IPv6 address has no closing ]"},
      {"https://[::1]x/", "its IPv6 address is followed by something other than a port"},
      {"https://[::1]]:1/", "its IPv6 address is followed by something other than a port"},
      {"https://h:x/", "its port is not a number up to 65535"},
      {"https://h:65536/", "its port is not a number up to 65535"},
      {"https://h:-1/", "its port is not a number up to 65535"},
      {"https://h:99999999999999999999999/", "its port is not a number up to 65535"},
      {"https://h:1:2/", "its port is not a number up to 65535"},
      {"https://u@h: 80/", "its port is not a number up to 65535"},
  };
  for (const auto& [text, why] : cases) {
    auto a = Address::Parse(text);
    ASSERT_FALSE(a) << text;
    EXPECT_EQ(a.error().text(), why) << text;
  }
}

TEST(Address, ServerAndRequest) {
  struct Case {
    std::string text, origin, target;
    bool secure;
  };
  const std::vector<Case> cases = {
      {"HTTPS://U:P@H.Example:8443/A/b?Q=1#F", "https://h.example:8443", "/A/b?Q=1", true},
      {"http://h", "http://h", "/", false},
      {"http://[::1]:80?x", "http://[::1]:80", "/?x", false},
      {"https://h/a#f", "https://h", "/a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = Address::Parse(c.text);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Origin(), c.origin);
    EXPECT_EQ(OriginOf(c.text), c.origin);
    EXPECT_EQ(a->Target(), c.target);
    EXPECT_EQ(a->Secure(), c.secure);
  }
  // Text that does not parse has the origin "", so two such texts compare equal; a caller
  // comparing origins has to rule out "" first.
  EXPECT_EQ(OriginOf("h.example/x"), "");
  EXPECT_EQ(OriginOf("https://h:x/"), "");
}

// What messages show, and what records compare: the one drops every secret a
// reader must not see; the other keeps all but the password, as records always
// held it.
TEST(Address, ShownAndKeyForms) {
  struct Case {
    std::string text, shown, key;
  };
  const std::vector<Case> cases = {
      {"https://h.example/a/m.json", "https://h.example/a/m.json", "https://h.example/a/m.json"},
      {"https://u:p@h.example/a@b", "https://h.example/a@b", "https://h.example/a@b"},
      {"http://u@h:8080", "http://h:8080", "http://h:8080"},
      {"http://h/x?u=a@b", "http://h/x", "http://h/x?u=a@b"},
      {"https://u:p@h/m.json?token=s3cret#frag", "https://h/m.json",
       "https://h/m.json?token=s3cret#frag"},
      {"https://a@b@h/x", "https://h/x", "https://h/x"},
      {"https://u:p@[::1]:8443/x", "https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"HTTP://U:P@h/X", "HTTP://h/X", "HTTP://h/X"},
      {"https://h?q=u:p@x", "https://h", "https://h?q=u:p@x"},
      {"https://h#u:p@x", "https://h", "https://h#u:p@x"},
      // Not addresses: shown as the HTTP client reads them, a host and a path.
      {"no scheme", "no scheme", "no scheme"},
      {"", "", ""},
      {"user:pw@proxy:3128", "proxy:3128", "proxy:3128"},
      {"h/x?q@y", "h/x", "h/x?q@y"},
      {"http://h:x/u@v", "http://h:x/u@v", "http://h:x/u@v"},
      {"http://u:p@h:x/", "http://h:x/", "http://h:x/"},
      {"http://a b/", "http://a b/", "http://a b/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownAddress(c.text), c.shown) << c.text;
    EXPECT_EQ(AddressKey(c.text), c.key) << c.text;
  }
}

TEST(Address, QueryAndPathAdditions) {
  struct Case {
    std::string text, withQuery, withSuffix;
  };
  const std::vector<Case> cases = {
      {"https://h/m.json", "https://h/m.json?k=v", "https://h/m.json.x"},
      {"https://h/m.json?a=1", "https://h/m.json?a=1&k=v", "https://h/m.json.x?a=1"},
      {"https://h/m.json#f?g", "https://h/m.json?k=v#f?g", "https://h/m.json.x#f?g"},
      {"https://h/m?#", "https://h/m?&k=v#", "https://h/m.x?#"},
      {"https://h", "https://h?k=v", "https://h.x"},
      {"b/x.bin?v=2", "b/x.bin?v=2&k=v", "b/x.bin.x?v=2"},
      {"x?a#b", "x?a&k=v#b", "x.x?a#b"},
      {"", "?k=v", ".x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddQuery(c.text, "k=v"), c.withQuery) << c.text;
    EXPECT_EQ(AddToPath(c.text, ".x"), c.withSuffix) << c.text;
  }
}

// The text rule of a manifest's references, whatever the texts hold.
TEST(Address, ResolvingAManifestsReferences) {
  const std::string m = "https://u:p@h.example/a/manifest.json?q=1";
  struct Case {
    std::string manifest, u, want;
  };
  const std::vector<Case> cases = {
      {m, "b/x.bin", "https://u:p@h.example/a/b/x.bin"},
      {m, "/b/x.bin", "https://u:p@h.example/a/b/x.bin"},
      {m, "//b", "https://u:p@h.example/a//b"},
      {m, "https://o.example/x", "https://o.example/x"},
      {m, "Https://o.example/x", "https://u:p@h.example/a/Https://o.example/x"},
      {m, "ftp://o.example/x", "https://u:p@h.example/a/ftp://o.example/x"},
      {m, "?v=2", "https://u:p@h.example/a/?v=2"},
      {"https://h.example/m.json?q=a/b", "x", "https://h.example/m.json?q=a/x"},
      {"https://[::1]:8443", "x", "https://x"},
      {"no slash", "x", "x"},
      {"", "/x", "/x"},
      {"/", "/x", "/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveURL(c.manifest, c.u), c.want) << c.manifest << " " << c.u;

  const std::pair<std::string, std::optional<std::string>> folders[] = {
      {"https://u@h/a/m.json", "https://u@h/a/"},
      {"https://h/m.json?x=a/b", "https://h/m.json?x=a/"},
      {"https://h", std::nullopt},
      {"https://h?x=a/b", std::nullopt},
      {"m.json", std::nullopt},
      {"https://h:x/a/m.json", std::nullopt},
  };
  for (const auto& [manifest, want] : folders)
    EXPECT_EQ(ManifestFolder(manifest), want) << manifest;

  struct In {
    std::string u;
    std::optional<std::string> rel;
  };
  // User info is left out of the comparison, so v:w@h matches u:p@h; scheme and host must match
  // exactly, case included. The folder's closing slash is part of the match, which keeps /ab/x out
  // of /a/. The folder itself gives "", which is not the same as nullopt.
  const std::vector<In> in = {
      {"https://h/a/b/x.bin", "b/x.bin"},
      {"https://v:w@h/a/x?y", "x?y"},
      {"https://h/a/", ""},
      {"https://h/ab/x", std::nullopt},
      {"https://H/a/x", std::nullopt},
      {"http://h/a/x", std::nullopt},
  };
  for (const auto& c : in) EXPECT_EQ(InManifestFolder("https://u:p@h/a/m.json", c.u), c.rel) << c.u;
  EXPECT_EQ(InManifestFolder("https://h", "https://h/x"), std::nullopt);

  const std::pair<std::string, std::optional<std::string>> paths[] = {
      {"b/x%20y.bin?v=2#f", "b/x%20y.bin"}, {"/b/x.bin", "b/x.bin"},      {"//x", "/x"}, {"?v", ""},
      {"https://h/x", std::nullopt},        {"HTTP://h/x", "HTTP://h/x"},
  };
  for (const auto& [u, want] : paths) {
    const auto got = ReferencePath(u);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, want) << u;
  }
}

// The publisher and the launcher judge mirrors by this one rule.
TEST(Address, MirrorsALauncherUses) {
  struct Case {
    std::string mirror, manifest, want;  // the folder, or why not
  };
  // A usable mirror comes back as a folder, with a closing slash added when it lacks one. Plain
  // http is accepted only for a manifest that itself came over http, in whatever case its scheme
  // is written; a manifest without a scheme is treated like an https one.
  const std::vector<Case> cases = {
      {"https://cdn.example/g", "https://h/m.json", "https://cdn.example/g/"},
      {"https://cdn.example/g", "http://h/m.json", "https://cdn.example/g/"},
      {"http://cdn.example/g", "http://h/m.json", "http://cdn.example/g/"},
      {"http://cdn.example/g", "HTTP://h/m.json", "http://cdn.example/g/"},
      {"http://cdn.example/g", "https://h/m.json",
       "it is not https, and the update list came over https"},
      {"http://cdn.example/g", "h/m.json", "it is not https, and the update list came over https"},
      {"https://u@cdn.example/", "http://h/m.json", "it names a user name or password"},
      {"https://[::1:8443/", "https://h/m.json", "its IPv6 address has no closing ]"},
      {"https://cdn.example:http/", "https://h/m.json", "its port is not a number up to 65535"},
      {"https://[]/", "https://h/m.json", "it names no host"},
  };
  for (const auto& c : cases) {
    auto got = UsableMirror(c.mirror, c.manifest);
    EXPECT_EQ(got ? *got : got.error().text(), c.want) << c.mirror << " " << c.manifest;
  }
  EXPECT_TRUE(PlainMirror("http://cdn.example/"));
  EXPECT_FALSE(PlainMirror("https://cdn.example/"));
}

// The launcher names in errors, and the publisher's check goes through, the
// proxy libcurl would use: one rule for both.
TEST(Address, ProxiesAsCurlChoosesThem) {
  struct Exempt {
    std::string host, list;
    bool exempt;
  };
  const std::vector<Exempt> lists = {
      {"cdn.example", "*", true},
      {"cdn.example", "a.test,*", false},  // "*" counts only alone
      {"cdn.example", "cdn.example", true},
      {"CDN.Example.", "cdn.example.", true},
      {"www.cdn.example", "cdn.example", true},
      {"www.cdn.example", ".cdn.example", true},
      {"cdn.example", ".cdn.example", true},
      {"notcdn.example", "cdn.example", false},
      {"cdn.example", "www.cdn.example", false},
      {"cdn.example", " a.test , ,cdn.example", true},
      {"cdn.example", "a.test\tcdn.example b.test", true},
      {"cdn.example", "", false},
      {"", "*", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "0.0.1", false},  // no domain rule for addresses
      {"127.0.0.1", "127.0.0.0/8", true},
      {"128.0.0.1", "127.0.0.0/8", false},
      {"127.0.0.1", "127.0.0.0/33", false},
      {"127.0.0.1", "localhost", false},
      {"127.0.0.1", "127.0.0.1/0", true},
      {"127.0.0.1", "[127.0.0.1]", false},
      {"::1", "::1", true},
      {"::1", "[::1]", false},
      {"::1", "0:0::1", false},  // written alike, as curl compares them
      {"::1", "127.0.0.1", false},
  };
  for (const auto& c : lists) {
    EXPECT_EQ(NoProxyExempts(c.host, c.list), c.exempt) << c.host << " in " << c.list;
  }

  struct Case {
    std::map<std::string, std::string> env;
    std::string url, proxy;
  };
  const std::string p = "http://p:3128";
  const std::vector<Case> cases = {
      {{{"http_proxy", p}}, "http://h/m", p},
      {{{"HTTP_PROXY", p}}, "http://h/m", ""},  // never the upper case for http
      {{{"https_proxy", p}}, "https://h/m", p},
      {{{"HTTPS_PROXY", p}}, "https://h/m", p},
      {{{"https_proxy", "a"}, {"HTTPS_PROXY", "b"}}, "https://h/m", "a"},
      {{{"http_proxy", p}}, "https://h/m", ""},
      {{{"all_proxy", p}}, "https://h/m", p},
      {{{"ALL_PROXY", p}}, "http://h/m", p},
      {{{"https_proxy", "a"}, {"all_proxy", "b"}}, "https://h/m", "a"},
      {{{"https_proxy", p}, {"no_proxy", "h"}}, "https://h/m", ""},
      {{{"https_proxy", p}, {"NO_PROXY", "h"}}, "https://h/m", ""},
      {{{"https_proxy", p}, {"no_proxy", "x"}, {"NO_PROXY", "h"}}, "https://h/m", p},
      {{{"https_proxy", p}, {"no_proxy", "::1"}}, "https://[::1]:8443/m", ""},
      {{{"https_proxy", p}}, "no address", ""},
  };
  for (const auto& c : cases) {
    // An unset variable reads as "", so ProxyFor cannot tell it from one that is set but empty.
    const Environment env = [&](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(ProxyFor(c.url, env), c.proxy) << c.url;
  }

  // A proxy is named with or without its scheme; its user name and password
  // are kept for the proxy alone.
  auto named = Address::Parse("u%40x:s@proxy.example:3128", "http");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->Scheme(), "http");
  EXPECT_EQ(named->Host(), "proxy.example");
  EXPECT_EQ(named->UserInfo(), "u%40x:s");
  EXPECT_EQ(Address::Parse("socks5://proxy", "http")->Scheme(), "socks5");
  EXPECT_EQ(Address::Parse("https://h/x")->UserInfo(), "");
}

}  // namespace
}  // namespace netwire
