#include "tools/publish/ranges.h"

#include <algorithm>

namespace publish {

RangePlan PlanRanges(const std::vector<std::pair<int64_t, int64_t>>& asked, int64_t size,
                     size_t maxSpans) {
  RangePlan plan;
  if (asked.empty()) return plan;
  std::vector<ByteSpan> spans;
  for (const auto& [first, last] : asked) {
    if (first < 0) {
      // The last `last` bytes, or the whole of a shorter file.
      if (last <= 0 || size == 0) continue;
      spans.push_back({std::max<int64_t>(0, size - last), size - 1});
    } else if (first < size) {
      spans.push_back({first, last < 0 || last >= size ? size - 1 : last});
    }
  }
  if (spans.empty()) {
    plan.kind = RangePlan::unsatisfiable;
    return plan;
  }
  std::sort(spans.begin(), spans.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.from < b.from; });
  for (const ByteSpan& s : spans) {
    if (!plan.spans.empty() && s.from <= plan.spans.back().to + 1) {
      plan.spans.back().to = std::max(plan.spans.back().to, s.to);
    } else {
      plan.spans.push_back(s);
    }
  }
  if (plan.spans.size() > maxSpans) {
    plan.spans.clear();
    return plan;
  }
  plan.kind = RangePlan::partial;
  return plan;
}

std::vector<BodyPiece> MultipartBody(const std::vector<ByteSpan>& spans, int64_t size,
                                     std::string_view boundary, std::string_view type) {
  std::vector<BodyPiece> body;
  std::string before;  // the text before the next part's bytes
  for (const ByteSpan& s : spans) {
    before += "--" + std::string(boundary) + "\r\nContent-Type: " + std::string(type) +
              "\r\nContent-Range: bytes " + std::to_string(s.from) + "-" + std::to_string(s.to) +
              "/" + std::to_string(size) + "\r\n\r\n";
    body.push_back({std::move(before)});
    body.push_back({"", s.from, s.length()});
    before = "\r\n";
  }
  body.push_back({before + "--" + std::string(boundary) + "--\r\n"});
  return body;
}

}  // namespace publish
