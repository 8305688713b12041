/*
 * Translates between the files of a release folder and the addresses its manifest gives them. On
 * the way out a relative path is percent-encoded. On the way back an address is resolved, decoded,
 * cleaned and refused if it leaves the folder, and the walk over a manifest sends its build
 * addresses through that same check.
 */
#include "tools/publish/addresses.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "netwire/update/address.h"
#include "netwire/update/files.h"
#include "platform/path.h"

namespace publish {

std::string percentEncodePath(std::string_view p) {
  std::string out;
  // The byte must be unsigned: a negative char would break both isalnum and the shift below. A
  // blank (0x20) becomes "%20".
  for (unsigned char c : p) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += base::HexDigit(c >> 4, true);
      out += base::HexDigit(c, true);
    }
  }
  return out;
}

std::string blocksAddress(std::string_view url) {
  return netwire::AddToPath(url, netwire::kBlockListSuffix);
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A negative value means "no escape here". "%41" gives 4 << 4 | 1 = 65, "A"; in "%2G" the
    // second digit fails, so the "%" is copied and "2G" follows as plain text.
    const int hi = s[i] == '%' && i + 2 < s.size() ? base::HexValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? base::HexValue(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> fileOfAddress(const std::string& dir, std::string_view url) {
  const auto path = netwire::ReferencePath(url);
  if (!path) return std::nullopt;
  // Decoding comes before cleaning so that an encoded ".." is seen as one: "%2e%2e/x" becomes
  // "../x" and is refused.
  const std::string decoded = percentDecode(*path);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  const std::string rel = platform::cleanPath(decoded);
  if (rel == "." || rel == ".." || rel.starts_with("../") || rel.starts_with('/'))
    return std::nullopt;
  return platform::joinPath({dir, rel});
}

std::map<std::string, std::string> listedAddresses(const std::string& dir,
                                                   const netwire::Manifest& m) {
  std::map<std::string, std::string> out;
  const std::string folder = platform::cleanPath(dir) + "/";
  auto addAddress = [&](std::string_view url) {
    if (auto f = fileOfAddress(dir, url); f && f->starts_with(folder))
      out.emplace(url, f->substr(folder.size()));
  };
  auto add = [&](const netwire::Build& b) {
    addAddress(b.URL);
    for (const auto& p : b.Patches) addAddress(p.URL);
    if (b.Blocks) addAddress(b.Blocks->URL);
  };
  for (const auto& b : m.Builds) add(b);
  for (const auto& [os, list] : m.Platforms) {
    for (const auto& b : list) add(b);
  }
  if (m.Launcher) add(*m.Launcher);
  for (const auto* map : {&m.Launchers, &m.ServerBin}) {
    for (const auto& [os, b] : *map) {
      if (b) add(*b);
    }
  }
  return out;
}

std::set<std::string> listedFiles(const std::string& dir, const netwire::Manifest& m) {
  std::set<std::string> out;
  // Several addresses may lead to one file; the set keeps it once.
  for (const auto& [address, file] : listedAddresses(dir, m)) out.insert(file);
  return out;
}

}  // namespace publish
