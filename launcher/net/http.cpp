#include "launcher/net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "netwire/update/address.h"
#include "netwire/update/proxy.h"
#include "platform/mutex.h"

namespace launcher {

namespace {

struct Transfer {
  const base::Clock* clock = nullptr;
  const HeadFn* onHead = nullptr;
  const BodyFn* onBody = nullptr;
  ResponseHead response;  // the response whose header lines are arriving
  bool headDone = false;
  bool stopped = false;
  const std::atomic<bool>* cancel = nullptr;
  // Pacing of the body: bytes a second at the most (0: none), since `paceStart`.
  int64_t maxRate = 0, paced = 0;
  base::Clock::TimePoint paceStart;
  // The stall rule: at least kStallBytes must arrive in every `stall` of time
  // that is not spent pacing, counted from `windowStart` (0: no rule).
  std::chrono::steady_clock::duration stall{0}, pacing{0};
  base::Clock::TimePoint windowStart;
  int64_t received = 0, windowBytes = 0;
  bool stalled = false;
  // The slow rule: at least `minRate` bytes a second over every `slowFor` of
  // time not spent pacing, counted from `slowStart` (0: no rule). `onRate`
  // hears the rate of each such span and of a whole body that took a second.
  int64_t minRate = 0, slowBytes = 0;
  std::chrono::steady_clock::duration slowFor{0}, slowPacing{0}, bodyPacing{0};
  base::Clock::TimePoint slowStart, bodyStart;
  const std::function<void(int64_t)>* onRate = nullptr;
  bool slow = false;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Whether the client follows a response with this status and a Location header.
bool followed(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The value of a non-negative decimal number, or -1 when `v` is not one.
int64_t decimal(std::string_view v) { return base::ParseDecimal(v).value_or(-1); }

// The seconds a Retry-After value asks to wait: a number of seconds, or an HTTP
// date measured against the server's own `Date` (the player's clock, `now`,
// only when the server sent none), so that a clock set wrong on either side
// changes nothing; -1 when it is neither, and for a date that is not ahead.
int64_t retryAfterSeconds(std::string_view v, std::string_view serverDate, int64_t now) {
  if (int64_t n = decimal(v); n >= 0) return n;
  const time_t at = curl_getdate(std::string(v).c_str(), nullptr);
  if (at < 0) return -1;
  const time_t sent =
      serverDate.empty() ? -1 : curl_getdate(std::string(serverDate).c_str(), nullptr);
  if (sent >= 0) now = static_cast<int64_t>(sent);
  return at > now ? static_cast<int64_t>(at) - now : -1;
}

// Delivers the head once; returns false when the caller wants to stop. The
// stall rule's first window starts with it.
bool deliverHead(Transfer& t) {
  t.headDone = true;
  t.windowStart = t.slowStart = t.bodyStart = t.clock->now();
  if (!(*t.onHead)(t.response.head(t.clock->wallSeconds()))) {
    t.stopped = true;
    return false;
  }
  return true;
}

size_t onHeaderLine(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  if (!t.response.take(line)) return len;
  // The head of a response is complete.
  const long code = t.response.code();
  const bool interim = code >= 100 && code < 200;
  if (interim || t.headDone) return len;
  if (followed(code) && t.response.redirects()) return len;
  // Any other redirect-like answer is final: curl would follow its Location, so
  // the transfer ends here whatever the caller says.
  const bool final3xx = code >= 300 && code < 400 && t.response.redirects();
  if (!deliverHead(t) || final3xx) {
    t.stopped = true;
    return 0;
  }
  return len;
}

// Whether the body has stalled: fewer than kStallBytes in a whole window of
// `stall`. Time spent holding to the speed cap is added to the window, so that a
// cap the player chose never reads as a stall; a pause ends the transfer anyway.
bool stalled(Transfer& t) {
  if (t.stall.count() == 0) return false;
  const auto now = t.clock->now();
  if (now - t.windowStart < t.stall + t.pacing) return false;
  if (t.received - t.windowBytes < kStallBytes) return true;
  t.windowStart = now;
  t.windowBytes = t.received;
  t.pacing = {};
  return false;
}

// Bytes a second of `bytes` in `d`.
int64_t rateOf(int64_t bytes, std::chrono::steady_clock::duration d) {
  return static_cast<int64_t>(static_cast<double>(bytes) /
                              std::chrono::duration<double>(d).count());
}

// Whether the body comes slower than `t.minRate` over a whole span of
// `t.slowFor` (time spent holding to the speed cap not counted); each whole
// span's rate is reported. Before the head, nothing is judged.
bool slow(Transfer& t) {
  if (t.slowFor.count() == 0 || !t.headDone) return false;
  const auto now = t.clock->now();
  const auto took = now - t.slowStart - t.slowPacing;
  if (took < t.slowFor) return false;
  const int64_t rate = rateOf(t.received - t.slowBytes, took);
  if (t.onRate && *t.onRate) (*t.onRate)(rate);
  if (t.minRate > 0 && rate < t.minRate) return true;
  t.slowStart = now;
  t.slowBytes = t.received;
  t.slowPacing = {};
  return false;
}

// Judges the transfer by the stall and slow rules; returns false when it must end.
bool keepsPace(Transfer& t) {
  if (stalled(t)) {
    t.stalled = true;
    return false;
  }
  if (slow(t)) {
    t.slow = true;
    return false;
  }
  return true;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel && t.cancel->load()) return 1;
  return keepsPace(t) ? 0 : 1;
}

// Holds the body to `t.maxRate` bytes a second by waiting here: while the client
// waits it reads nothing, and the connection itself holds the sender back. (The
// client's own limit averages over seconds and lets a build of a few megabytes
// through at full speed.) A pause asked for meanwhile ends the wait.
void pace(Transfer& t, size_t len) {
  if (t.paced == 0) t.paceStart = t.clock->now();
  t.paced += static_cast<int64_t>(len);
  const auto waitFrom = t.clock->now();
  (void)t.clock->waitUntil(t.paceStart + std::chrono::microseconds(t.paced * 1'000'000 / t.maxRate),
                           t.cancel);
  const auto waited = t.clock->now() - waitFrom;
  t.pacing += waited;
  t.slowPacing += waited;
  t.bodyPacing += waited;
}

size_t onBodyData(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t.cancel && t.cancel->load()) return 0;
  if (t.maxRate > 0 && len > 0) pace(t, len);
  if (!t.headDone && !deliverHead(t)) return 0;
  t.received += static_cast<int64_t>(len);
  if (len && !(*t.onBody)(data, len)) {
    t.stopped = true;
    return 0;
  }
  // Judged as the bytes come too, not only when the client's timer calls:
  // what arrives at the end of a slow span ends it at once.
  return keepsPace(t) ? len : 0;
}

// Starts the client's message in lower case, as all our errors do, when its first
// word is an ordinary capitalised one ("Could not resolve host"); a word in
// capitals ("URL", "SSL") keeps its spelling.
std::string lowerFirst(std::string s) {
  const size_t end = std::min(s.find_first_of(" :,"), s.size());
  if (end == 0 || !std::isupper(static_cast<unsigned char>(s[0]))) return s;
  for (size_t i = 1; i < end; ++i) {
    if (std::isupper(static_cast<unsigned char>(s[i]))) return s;
  }
  s[0] = base::LowerASCII(s[0]);
  return s;
}

// The value of the environment variable `name`, "" when unset.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The proxy that the client takes from the environment for `url`, read as it
// reads it (netwire::ProxyFor); "" for none. Only used to name the proxy in an
// error.
std::string proxyFor(std::string_view url) { return netwire::ProxyFor(url); }

// The client's text for a failed transfer, saying so when the proxy is what
// failed (its name did not resolve, it refused the connection, it denied the
// tunnel), naming it without user name and password, and when a redirect to
// `location` from https to http was refused.
std::string failureText(CURL* h, CURLcode rc, const char* errbuf, const std::string& url,
                        std::string_view location) {
  std::string text = lowerFirst(errbuf[0] ? errbuf : curl_easy_strerror(rc));
  const auto from = netwire::Address::Parse(url), to = netwire::Address::Parse(location);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && from && from->Secure() && to && to->Scheme() == "http")
    return "refused a redirect from https to " + netwire::ShownAddress(location);
  long tunnel = 0;
  if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnel) != CURLE_OK) tunnel = 0;
  const bool proxyFailed =
      rc == CURLE_COULDNT_RESOLVE_PROXY || tunnel >= 300 || rc == CURLE_COULDNT_CONNECT;
  const std::string proxy = proxyFailed ? proxyFor(url) : "";
  if (proxy.empty()) return text;
  const std::string name = "the proxy " + netwire::ShownAddress(proxy);
  if (rc == CURLE_COULDNT_RESOLVE_PROXY) return name + " could not be found: " + text;
  if (tunnel >= 300)
    return name + " denied the connection (" + std::to_string(tunnel) + "): " + text;
  return name + " refused the connection: " + text;
}

// What every transfer of the process shares: names already resolved and TLS
// sessions, so that a new connection to a server seen before needs no lookup and
// resumes its TLS session (no certificate exchange, one round trip less) where
// the server allows. libcurl supports sharing these between threads that run at
// once, with a lock for each kind of data; connections it does not (see Handles).
class Shared {
 public:
  Shared() : share_(curl_share_init()) {
    if (!share_) {
      refused_ = "the HTTP client could not start";
      return;
    }
    auto set = [&](CURLSHoption opt, auto value, const char* name) {
      if (!refused_.empty()) return;
      if (CURLSHcode rc = curl_share_setopt(share_, opt, value); rc != CURLSHE_OK) {
        refused_ = std::string("the HTTP client refused ") + name + " (" +
                   lowerFirst(curl_share_strerror(rc)) + ")";
      }
    };
    set(CURLSHOPT_LOCKFUNC, lock, "CURLSHOPT_LOCKFUNC");
    set(CURLSHOPT_UNLOCKFUNC, unlock, "CURLSHOPT_UNLOCKFUNC");
    set(CURLSHOPT_USERDATA, this, "CURLSHOPT_USERDATA");
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS, "CURL_LOCK_DATA_DNS");
    set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION, "CURL_LOCK_DATA_SSL_SESSION");
  }
  CURLSH* get() const { return share_; }
  // Why the share cannot be used; "" when it can.
  const std::string& refused() const { return refused_; }

 private:
  // libcurl takes a kind's lock in one call and gives it up in another.
  static void lock(CURL*, curl_lock_data data, curl_lock_access,
                   void* self) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Shared*>(self)->locks_[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) NO_THREAD_SAFETY_ANALYSIS {
    static_cast<Shared*>(self)->locks_[data].unlock();
  }

  platform::Mutex locks_[CURL_LOCK_DATA_LAST];
  CURLSH* share_;
  std::string refused_;
};

// Easy handles between transfers. A handle keeps the connections its transfers
// left open (as the server allows: HTTP/1.1 keep-alive or HTTP/2, directly or
// through a proxy's tunnel), so the next transfer to that server that takes it
// sends its request at once: a check (manifest, signature, a re-ask) and an
// install (block list, patch, build) each need one connection, and the install
// after a check finds the check's. A handle serves one transfer at a time:
// libcurl does not support one connection cache in threads that run at once, so
// transfers that run together (a check, an install, the self-update) each take
// their own, and only the name and session caches are shared (Shared).
class Handles {
 public:
  // Returns an idle handle that last served `origin`, else the one used last,
  // else a new one (nullptr when none can be made).
  CURL* take(const std::string& origin) EXCLUDES(mu_) {
    {
      platform::MutexLock lock(mu_);
      auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                             [&](const Idle& i) { return i.origin == origin; });
      if (it == idle_.rend() && !idle_.empty()) it = idle_.rbegin();
      if (it != idle_.rend()) {
        CURL* h = it->handle;
        idle_.erase(std::next(it).base());
        return h;
      }
    }
    return curl_easy_init();
  }
  // Takes back `h`, which last served `origin`, with every option reset; the
  // handle idle longest goes (closing its connections) beyond kIdleHandles.
  void give(CURL* h, std::string origin) EXCLUDES(mu_) {
    curl_easy_reset(h);
    CURL* closing = nullptr;
    {
      platform::MutexLock lock(mu_);
      idle_.push_back({h, std::move(origin)});
      if (idle_.size() > kIdleHandles) {
        closing = idle_.front().handle;
        idle_.erase(idle_.begin());
      }
    }
    if (closing) curl_easy_cleanup(closing);
  }

 private:
  // As many as transfers that run at once.
  static constexpr size_t kIdleHandles = 4;
  struct Idle {
    CURL* handle;
    std::string origin;
  };
  platform::Mutex mu_;
  std::vector<Idle> idle_ GUARDED_BY(mu_);  // the one used last at the end
};

// Made once, after the client's global start, and never destroyed: the process
// may end with transfers running.
Shared& shared() {
  static Shared& s = *new Shared;
  return s;
}
Handles& handles() {
  static Handles& h = *new Handles;
  return h;
}

// Why a transfer that broke the stall or the slow rule ended.
std::string paceFailure(const Transfer& t) {
  auto seconds = [](auto d) {
    return std::to_string(std::chrono::ceil<std::chrono::seconds>(d).count()) + " s";
  };
  if (t.stalled)
    return "stalled: less than " + std::to_string(kStallBytes) + " bytes in " + seconds(t.stall);
  return "too slow: less than " + std::to_string(t.minRate) + " bytes a second for " +
         seconds(t.slowFor);
}

// A handle taken for one transfer. Only a handle whose transfer ended well, with
// no redirect followed, goes back to the pool: a transfer that failed (a refused
// redirect among them) can leave the handle in a state that no reset clears
// (libcurl then refuses the next transfer's options), and a redirect changes
// options of its own. Any other is closed, with its connections.
class Lease {
 public:
  explicit Lease(std::string origin) : origin_(std::move(origin)), h_(handles().take(origin_)) {}
  ~Lease() {
    if (!h_) return;
    if (reusable_) {
      handles().give(h_, std::move(origin_));
    } else {
      curl_easy_cleanup(h_);
    }
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return h_; }
  // The transfer ended with `rc`: the handle is pooled only after a clean one.
  void ended(CURLcode rc) {
    long redirects = 0;
    reusable_ = rc == CURLE_OK &&
                curl_easy_getinfo(h_, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
                redirects == 0;
  }

 private:
  std::string origin_;
  CURL* h_;
  bool reusable_ = false;
};

// The header lines a request sends beyond the client's own; nullopt when the
// client cannot make the list.
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
std::optional<HeaderList> requestHeaders(const HttpExtras& extras) {
  std::vector<std::string> lines;
  if (extras.rangeFrom > 0 || extras.rangeTo >= 0) {
    lines.push_back("Range: bytes=" + std::to_string(extras.rangeFrom) + "-" +
                    (extras.rangeTo >= 0 ? std::to_string(extras.rangeTo) : ""));
    if (!extras.ifRange.empty()) lines.push_back("If-Range: " + extras.ifRange);
  }
  if (!extras.ifNoneMatch.empty()) lines.push_back("If-None-Match: " + extras.ifNoneMatch);
  if (!extras.ifModifiedSince.empty())
    lines.push_back("If-Modified-Since: " + extras.ifModifiedSince);
  if (extras.noCache) lines.push_back("Cache-Control: no-cache");
  HeaderList headers(nullptr, &curl_slist_free_all);
  for (const auto& line : lines) {
    curl_slist* more = curl_slist_append(headers.get(), line.c_str());
    if (!more) return std::nullopt;
    (void)headers.release();
    headers.reset(more);
  }
  return headers;
}

// What one transfer is set up with.
struct Setup {
  const Settings& s;
  const std::string& url;
  std::chrono::milliseconds timeout;
  size_t bufferSize;
  const HttpExtras& extras;
  curl_slist* headers;
  char* errbuf;
};

// Sets every option of the transfer `u` on `h`, with `t` as the callbacks'
// record; returns why the client refused one, "" when it took them all. Every
// option is checked: one the client refuses (an older libcurl, a feature left
// out of its build) would otherwise silently weaken the transfer.
std::string setOptions(CURL* h, Transfer& t, const Setup& u) {
  std::string refused;
  auto set = [&](CURLoption opt, auto value, const char* name) {
    if (!refused.empty()) return;
    if (CURLcode rc = curl_easy_setopt(h, opt, value); rc != CURLE_OK) {
      refused = std::string("the HTTP client refused ") + name + " (" +
                lowerFirst(curl_easy_strerror(rc)) + ")";
    }
  };
#define AMBREVAST_SET(opt, value) set(opt, value, #opt)
  AMBREVAST_SET(CURLOPT_URL, u.url.c_str());
  // Names and TLS sessions of the whole process (see Shared).
  if (!shared().refused().empty()) return shared().refused();
  AMBREVAST_SET(CURLOPT_SHARE, shared().get());
  // A connection idle for longer is not used again: one that the network dropped
  // without a word (a router's table, a changed network) would hold the request
  // until the stall rule or the time-out ended it. The requests of a check or an
  // install follow each other within moments.
  AMBREVAST_SET(CURLOPT_MAXAGE_CONN, 30L);
  // Makers tell launcher versions apart in their logs, and some CDNs and firewalls
  // challenge clients that send no name.
  AMBREVAST_SET(CURLOPT_USERAGENT, u.s.userAgent.text().c_str());
  // Signals are unsafe in a threaded program; time-outs then rely on the resolver.
  AMBREVAST_SET(CURLOPT_NOSIGNAL, 1L);
  // Only web transfers, for the first request and for every redirect; what
  // started on https never goes on in the clear.
  const auto address = netwire::Address::Parse(u.url);
  const bool secure = address && address->Secure();
  AMBREVAST_SET(CURLOPT_PROTOCOLS_STR, "http,https");
  AMBREVAST_SET(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  AMBREVAST_SET(CURLOPT_FOLLOWLOCATION, 1L);
  AMBREVAST_SET(CURLOPT_MAXREDIRS, 10L);
  // One limit for the whole exchange: connection, redirects, head and body
  // (none for a download, which only a stall ends: a large build on a slow line
  // may honestly need hours).
  AMBREVAST_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(u.timeout.count()));
  // Certificates are checked against the system's roots (curl's defaults, stated
  // here so that nobody turns them off by accident).
  AMBREVAST_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  AMBREVAST_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  // Other roots only where OpenSSL's own variable names a file of them, as the
  // curl tool reads it (a company's inspecting proxy, a test server).
  if (const std::string_view roots = env("SSL_CERT_FILE"); !roots.empty()) {
    AMBREVAST_SET(CURLOPT_CAINFO, std::string(roots).c_str());
  }
  // A range asks for the bytes as stored, so that offsets count the same bytes on
  // both sides; otherwise ask for gzip and decode it (the body callbacks see
  // decoded bytes).
  const bool ranged = u.extras.rangeFrom > 0 || u.extras.rangeTo >= 0;
  AMBREVAST_SET(CURLOPT_ACCEPT_ENCODING, ranged ? nullptr : "gzip");
  // A proxy's CONNECT answer is not the server's response.
  AMBREVAST_SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  AMBREVAST_SET(CURLOPT_HEADERFUNCTION, onHeaderLine);
  AMBREVAST_SET(CURLOPT_HEADERDATA, &t);
  AMBREVAST_SET(CURLOPT_WRITEFUNCTION, onBodyData);
  AMBREVAST_SET(CURLOPT_WRITEDATA, &t);
  AMBREVAST_SET(CURLOPT_ERRORBUFFER, u.errbuf);
  if (u.bufferSize) AMBREVAST_SET(CURLOPT_BUFFERSIZE, static_cast<long>(u.bufferSize));
  // A connection that stays silent, or only trickles, is as good as lost: the
  // progress callback ends it (see `stalled`) so that it can be tried again
  // instead of holding the install for ever. The same limit holds for making the
  // connection and for the head.
  if (u.extras.stall.count() > 0)
    AMBREVAST_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(u.extras.stall.count()));
  if (u.extras.cancel || u.extras.stall.count() > 0 || u.extras.slowFor.count() > 0) {
    // Called at least once a second, also while connecting or waiting.
    AMBREVAST_SET(CURLOPT_XFERINFOFUNCTION, onProgress);
    AMBREVAST_SET(CURLOPT_XFERINFODATA, &t);
    AMBREVAST_SET(CURLOPT_NOPROGRESS, 0L);
  }
  if (u.headers) AMBREVAST_SET(CURLOPT_HTTPHEADER, u.headers);
#undef AMBREVAST_SET
  return refused;
}

}  // namespace

bool ResponseHead::take(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // A new response (an interim one, a redirect, or the final one).
    *this = ResponseHead{};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      const size_t k = std::min({rest.find_first_not_of("0123456789"), rest.size(), size_t{3}});
      code_ = static_cast<long>(base::ParseDecimal(rest.substr(0, k)).value_or(0));
      reason_ = std::string(trim(rest.substr(k)));
    }
    return false;
  }
  if (trim(line).empty()) return true;
  if (base::StartsWithFoldASCII(line, "content-encoding:")) {
    gzip_ = trim(line.substr(17)).find("gzip") != std::string_view::npos;
  } else if (base::StartsWithFoldASCII(line, "location:")) {
    location_ = std::string(trim(line.substr(9)));
  } else if (base::StartsWithFoldASCII(line, "content-length:")) {
    length_ = decimal(trim(line.substr(15)));
  } else if (base::StartsWithFoldASCII(line, "content-range:")) {
    // "bytes FIRST-LAST/SIZE" on a 206, "bytes */SIZE" on a 416.
    std::string_view v = trim(line.substr(14));
    if (base::StartsWithFoldASCII(v, "bytes ")) {
      v = v.substr(6);
      const size_t slash = v.find('/');
      if (v.starts_with("*/")) {
        completeLength_ = decimal(v.substr(2));
      } else {
        rangeStart_ = decimal(v.substr(0, v.find('-')));
        if (slash != std::string_view::npos) completeLength_ = decimal(v.substr(slash + 1));
      }
    }
  } else if (base::StartsWithFoldASCII(line, "etag:")) {
    etag_ = std::string(trim(line.substr(5)));
  } else if (base::StartsWithFoldASCII(line, "last-modified:")) {
    lastModified_ = std::string(trim(line.substr(14)));
  } else if (base::StartsWithFoldASCII(line, "retry-after:")) {
    retryAfter_ = std::string(trim(line.substr(12)));
  } else if (base::StartsWithFoldASCII(line, "date:")) {
    date_ = std::string(trim(line.substr(5)));
  }
  return false;
}

HttpHead ResponseHead::head(int64_t now) const {
  HttpHead h;
  h.code = code_;
  const std::string reason = reason_.empty() ? std::string(reasonPhrase(code_)) : reason_;
  h.status = std::to_string(code_) + (reason.empty() ? "" : " " + reason);
  h.contentLength = gzip_ ? -1 : length_;
  h.rangeStart = code_ == 206 ? rangeStart_ : -1;
  h.etag = etag_;
  h.lastModified = lastModified_;
  h.retryAfter = retryAfter_.empty() ? -1 : retryAfterSeconds(retryAfter_, date_, now);
  h.completeLength = completeLength_;
  if (!date_.empty()) {
    const time_t at = curl_getdate(date_.c_str(), nullptr);
    h.date = at < 0 ? -1 : static_cast<int64_t>(at);
  }
  return h;
}

std::expected<void, HttpFailure> httpGet(const Settings& s, const std::string& url,
                                         std::chrono::milliseconds timeout, const HeadFn& onHead,
                                         const BodyFn& onBody, size_t bufferSize,
                                         const HttpExtras& extras) {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Transfer t;
  t.clock = s.clock;
  t.onHead = &onHead;
  t.onBody = &onBody;
  t.cancel = extras.cancel;
  t.maxRate = extras.maxRate;
  t.stall = extras.stall;
  t.slowFor = extras.slowFor;
  t.minRate = extras.minRate;
  t.onRate = &extras.onRate;
  auto failed = [&](std::string why, bool responded = false,
                    base::Error::Code code = base::Error::Code::other) {
    return std::unexpected(
        HttpFailure{base::Error("get " + netwire::ShownAddress(url) + ": " + why, code), responded,
                    t.response.code() != 0});
  };
  Lease handle(netwire::OriginOf(url));
  auto headers = requestHeaders(extras);
  if (!handle.get() || !headers)
    return std::unexpected(HttpFailure{base::Error("the HTTP client could not start"), false});
  char errbuf[CURL_ERROR_SIZE] = "";
  const Setup setup{s, url, timeout, bufferSize, extras, headers->get(), errbuf};
  if (std::string refused = setOptions(handle.get(), t, setup); !refused.empty())
    return failed(refused);

  t.windowStart = t.clock->now();
  const CURLcode rc = curl_easy_perform(handle.get());
  handle.ended(rc);
  if (rc != CURLE_OK && t.cancel && t.cancel->load())
    return failed("stopped", t.headDone, base::Error::Code::stopped);
  if (rc != CURLE_OK && (t.stalled || t.slow)) {
    auto f = failed(paceFailure(t), t.headDone);
    f.error().stalled = t.stalled;
    f.error().slow = t.slow;
    return f;
  }
  if (t.stopped) return {};
  if (rc != CURLE_OK)
    return failed(failureText(handle.get(), rc, errbuf, url, t.response.location()), t.headDone);
  if (!t.headDone) deliverHead(t);
  // A whole body that took a second or more says how fast this line can be.
  const auto took = t.clock->now() - t.bodyStart - t.bodyPacing;
  if (extras.onRate && took >= std::chrono::seconds(1)) extras.onRate(rateOf(t.received, took));
  return {};
}

base::Result<std::string> getBody(const Settings& s, const std::string& url, size_t max,
                                  const std::atomic<bool>* cancel) {
  std::string body;
  std::optional<base::Error> refused;
  HttpExtras extras;
  extras.cancel = cancel;
  auto r = httpGet(
      s, url, s.getTimeout,
      [&](const HttpHead& h) {
        if (h.code == 200) return true;
        refused = base::Error("server said " + h.status);
        return false;
      },
      [&](const char* data, size_t n) {
        body.append(data, std::min(n, max - body.size()));
        return body.size() < max;
      },
      0, extras);
  if (!r) return std::unexpected(r.error().error);
  if (refused) return std::unexpected(*refused);
  return body;
}

std::string rangeValidator(const HttpHead& h) {
  // A weak tag (W/"...") never matches in If-Range: the server would send the whole
  // file every time. The whole-file digest decides in the end anyway.
  if (!h.etag.empty() && !h.etag.starts_with("W/")) return h.etag;
  return h.lastModified;
}

std::string_view reasonPhrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace launcher
