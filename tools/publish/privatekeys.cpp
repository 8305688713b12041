#include "tools/publish/privatekeys.h"

#include <algorithm>

#include "platform/file.h"

namespace publish {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ", kEnd = "-----";
// The longest label read between them; every key's is far shorter.
constexpr size_t kLabelMax = 40;
// The longest first line with its line break: a line that begins in the last
// kLongest - 1 bytes of a piece may end in the next one.
constexpr size_t kLongest = kBegin.size() + kLabelMax + kEnd.size() + 1;

bool isKeyLabel(std::string_view label) {
  return label.ends_with("PRIVATE KEY") || label == "PGP PRIVATE KEY BLOCK";
}

// The first line of a private key in `text`, "" when there is none (or only the
// start of one at its end).
std::string firstKeyLine(std::string_view text) {
  for (size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    const size_t from = at + kBegin.size();
    size_t end = from;
    while (end < text.size() && end - from < kLabelMax &&
           ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= '0' && text[end] <= '9') ||
            text[end] == ' ')) {
      ++end;
    }
    const std::string_view label = text.substr(from, end - from);
    const size_t after = end + kEnd.size();
    if (isKeyLabel(label) && text.substr(end).starts_with(kEnd) && after < text.size() &&
        (text[after] == '\n' || text[after] == '\r')) {
      return std::string(text.substr(at, after - at));
    }
  }
  return "";
}

}  // namespace

void PrivateKeyScan::feed(std::string_view piece) {
  if (!found_.empty() || piece.empty()) return;
  // A line that begins before this piece: the bytes kept from the last ones
  // and enough of this one to end it.
  if (!carry_.empty()) {
    found_ = firstKeyLine(carry_ + std::string(piece.substr(0, kLongest)));
    if (!found_.empty()) return;
  }
  found_ = firstKeyLine(piece);
  if (piece.size() >= kLongest - 1) {
    carry_.assign(piece.substr(piece.size() - (kLongest - 1)));
  } else {
    carry_ += piece;
    if (carry_.size() > kLongest - 1) carry_.erase(0, carry_.size() - (kLongest - 1));
  }
}

base::Result<std::string> PrivateKeyIn(const platform::Fd& fd, std::string_view path) {
  PrivateKeyScan scan;
  auto st = platform::readChunks(fd, path, 1 << 20, [&](const char* data, size_t n) {
    scan.feed({data, n});
  });
  if (!st) return std::unexpected(st.error());
  return scan.found();
}

}  // namespace publish
