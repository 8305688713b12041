// The response heads the launcher reads (status line, Content-Length,
// Content-Range, Location, ETag, Last-Modified, Retry-After, Date): never crash,
// and what they yield stays in range.
#include <cstdlib>
#include <string_view>

#include "launcher/net/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  launcher::ResponseHead r;
  while (!in.empty()) {
    const size_t nl = in.find('\n');
    const std::string_view line = in.substr(0, nl == std::string_view::npos ? in.size() : nl + 1);
    in.remove_prefix(line.size());
    if (r.take(line) || in.empty()) {
      // A fixed clock: a Retry-After date is measured against it.
      const launcher::HttpHead h = r.head(1700000000);
      if (h.code < 0 || h.code > 999 || h.contentLength < -1 || h.rangeStart < -1 ||
          h.completeLength < -1 || h.retryAfter < -1) {
        std::abort();
      }
    }
  }
  return 0;
}
