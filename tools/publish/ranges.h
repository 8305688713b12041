#pragma once
// The ranges of a file that `serve` answers a Range request with, as nginx
// answers them: overlapping and adjacent ranges merged into one, the whole file
// when more than a few stretches are asked for (many small ranges cost the
// server far more than the file), 416 when none can be had; and the body of an
// answer of several stretches (multipart/byteranges).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace publish {

// The most stretches of a file, once merged, answered by ranges; more get the
// whole file.
inline constexpr size_t kMaxRanges = 16;

// Bytes `from` to `to` of a file, both included.
struct ByteSpan {
  int64_t from = 0, to = 0;
  int64_t length() const { return to - from + 1; }
  bool operator==(const ByteSpan&) const = default;
};

// What a request for byte ranges of a file gets.
struct RangePlan {
  enum Kind { whole, partial, unsatisfiable } kind = whole;
  std::vector<ByteSpan> spans;  // for `partial`: in order, apart from each other
};

// Returns how a file of `size` bytes answers a request for the ranges `asked`,
// each its first and last byte with -1 for one left out, as the Range header
// writes them ("500-" is {500, -1}, "-500", the last 500 bytes, {-1, 500}): the
// whole file when none are asked, or when more than `maxSpans` stretches are
// left once those that overlap or touch are merged; unsatisfiable when none of
// them holds a byte of the file (each starts past its end, or asks for the last
// 0 bytes); otherwise the merged stretches, cut at the file's end.
RangePlan PlanRanges(const std::vector<std::pair<int64_t, int64_t>>& asked, int64_t size,
                     size_t maxSpans = kMaxRanges);

// One piece of an answer's body: `text` of its own, or (when `text` is empty)
// `length` bytes of the file from `from`.
struct BodyPiece {
  std::string text;
  int64_t from = 0, length = 0;
  int64_t size() const { return text.empty() ? length : static_cast<int64_t>(text.size()); }
};

// Returns the body of a multipart/byteranges answer that sends `spans` of a
// file of `size` bytes and of type `type`, the parts apart by `boundary`: for
// each part "--BOUNDARY", its Content-Type and Content-Range, a blank line and
// its bytes, and "--BOUNDARY--" at the end, every line ended by CRLF.
std::vector<BodyPiece> MultipartBody(const std::vector<ByteSpan>& spans, int64_t size,
                                     std::string_view boundary, std::string_view type);

}  // namespace publish
