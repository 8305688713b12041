/*
 * Reduces a version string to a short name fit for a directory.
 */
#include "netwire/version.h"

#include <algorithm>

namespace netwire {

std::string SafeVersion(std::string_view v) {
  std::string kept;
  for (char c : v.substr(0, std::min<size_t>(v.size(), 24))) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-') {
      kept += c;
    }
  }
  // For example, "../1.2-" is filtered to "..1.2-" and then trimmed to "1.2".
  size_t b = kept.find_first_not_of(".-");
  if (b == std::string::npos) return "unknown";
  size_t e = kept.find_last_not_of(".-");
  return kept.substr(b, e - b + 1);
}

}  // namespace netwire
