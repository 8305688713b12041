#pragma once
// Addresses: the one place where the text of an address is taken apart. The
// launcher fetches by addresses and the publisher lists and checks them; both
// read one by this value and these functions, so that they never disagree on
// where a host ends, what a message may show or where a reference leads.
//
// Two readings live here. An address is split by the generic syntax: a scheme,
// "://", the authority (a user name and password up to its last "@", then a
// host, an IPv6 literal in brackets, and a port), a path up to "?" or "#", a
// query up to "#", and a fragment. A manifest's reference to one of its files
// is read by a text rule instead (ResolveURL), which every launcher has always
// followed: absolute only when it begins with "http://" or "https://" exactly,
// otherwise appended to the manifest's address after its last "/", whatever
// either text holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace netwire {

// One parsed address. Every part is kept as written but the scheme, which is
// folded to lower case; the whole text stays as given.
class Address {
 public:
  // Returns the parts of `text`, or why it is no address: "it has no scheme
  // such as https://", "its IPv6 address has no closing ]", "its IPv6 address
  // is followed by something other than a port" or "its port is not a number up
  // to 65535". Nothing more is judged here (an empty host, blanks, a user name
  // and password): the rules that use an address decide what they accept.
  static base::Result<Address> Parse(std::string_view text);
  // As Parse, but text without a scheme is read as `defaultScheme` followed by
  // "://" and the text, as proxies are named ("proxy.example:3128").
  static base::Result<Address> Parse(std::string_view text, std::string_view defaultScheme);

  // The text as given.
  const std::string& Text() const { return text_; }
  // The scheme in lower case ("https").
  const std::string& Scheme() const { return scheme_; }
  // True iff the authority names a user name (and perhaps a password) before
  // an "@", even an empty one.
  bool HasUserInfo() const { return hasUserInfo_; }
  // The user name and password as written (still percent-encoded), without
  // their "@": "user:secret", "user", or "".
  const std::string& UserInfo() const { return userInfo_; }
  // The host as written; an IPv6 literal without its brackets. May be empty.
  const std::string& Host() const { return host_; }
  // The port, when one is written ("h:" names none).
  std::optional<uint16_t> Port() const { return port_; }
  // The host and port as written, brackets included ("[::1]:8443"), without a
  // user name and password.
  const std::string& HostPort() const { return hostPort_; }
  // The path: empty, or from its first "/" up to a query or fragment.
  const std::string& Path() const { return path_; }
  // True iff a "?" starts a query (perhaps an empty one); Query() is its text
  // after the "?".
  bool HasQuery() const { return hasQuery_; }
  const std::string& Query() const { return query_; }
  // True iff a "#" starts a fragment.
  bool HasFragment() const { return hasFragment_; }
  // What a request for this address asks the server for: the path ("/" when
  // empty) and the query; never the fragment.
  std::string Target() const;
  // True iff the scheme is https.
  bool Secure() const { return scheme_ == "https"; }
  // The server, as connections and failed places are kept: the scheme, "://"
  // and HostPort(), all in lower case ("https://[::1]:8443").
  std::string Origin() const;

 private:
  Address() = default;

  std::string text_, scheme_, userInfo_, host_, hostPort_, path_, query_;
  std::optional<uint16_t> port_;
  bool hasUserInfo_ = false, hasQuery_ = false, hasFragment_ = false;
};

// Returns `text` as messages and logs may show it: the scheme, "://", the host
// and port, and the path, as written; never a user name or password, a query
// or a fragment (a token in a query is as secret as a password). Text without
// a scheme is read as a host and path, as the HTTP client reads it ("no
// scheme" stays "no scheme"). Never fails.
std::string ShownAddress(std::string_view text);

// Returns the form by which addresses are compared and recorded (the place
// that sent a part file's bytes and its validator, a kept manifest's address):
// `text` without the user name and password of its authority (read as
// ShownAddress reads it), every other byte as given. Records written by every
// launcher so far hold this form.
std::string AddressKey(std::string_view text);

// Returns the Origin() of the address `text`; "" when it does not parse.
std::string OriginOf(std::string_view text);

// Returns `text` with `pair` ("name=value") added to its query, before any
// fragment: after "&" when it has a query, else after a new "?".
std::string AddQuery(std::string_view text, std::string_view pair);

// Returns `text` with `suffix` added to the end of its path, before any query
// or fragment ("b/x.bin?v=2" and ".blocks" give "b/x.bin.blocks?v=2").
std::string AddToPath(std::string_view text, std::string_view suffix);

// True iff the manifest's reference `u` names its file by a whole address: it
// begins with "http://" or "https://", compared exactly (a capital scheme makes
// a relative reference).
bool IsAbsoluteReference(std::string_view u);

// Returns the relative reference `u` as it is appended to a folder: without
// one leading "/".
std::string_view RelativeReference(std::string_view u);

// Returns the absolute address of the manifest's reference `u`: `u` itself when
// IsAbsoluteReference(u); otherwise everything of `manifestURL` up to and
// including its last "/" (the scheme's included), followed by
// RelativeReference(u); `u` unchanged when `manifestURL` holds no "/". No "."
// or ".." is resolved and no query or fragment of either is treated apart.
// Never fails, whatever either text holds.
std::string ResolveURL(std::string_view manifestURL, std::string_view u);

// Returns the folder of the manifest at `manifestURL` (ResolveURL of the empty
// reference: up to and including its last "/") when it is an address with a
// path; nullopt otherwise.
std::optional<std::string> ManifestFolder(std::string_view manifestURL);

// Returns the part of the absolute address `u` after the folder of the
// manifest at `manifestURL` when `u` lies in it, compared without user names
// and passwords (AddressKey); nullopt otherwise.
std::optional<std::string> InManifestFolder(std::string_view manifestURL, std::string_view u);

// Returns the path, relative to the manifest's folder and still percent-encoded,
// of the file that the relative reference `u` names on the manifest's own
// server: RelativeReference(u) up to a query or fragment; nullopt when `u` is
// absolute.
std::optional<std::string_view> ReferencePath(std::string_view u);

}  // namespace netwire
