#include "launcher/net/settings.h"

#include "netwire/build/buildid.h"

namespace launcher {

std::string userAgentOf(const netwire::KeyList& keys) {
  const std::string id = netwire::SelfBuildID();
  return "ambrevast-launcher/" AMBREVAST_VERSION " (build " +
         (id.empty() ? "unknown" : id.substr(0, 16)) + "; keys " + std::to_string(keys.size()) +
         ")";
}

Settings settingsOf(netwire::KeyList keys, int64_t maxRate) {
  Settings s;
  s.userAgent = userAgentOf(keys);
  s.keys = std::move(keys);
  s.maxRate = maxRate;
  return s;
}

}  // namespace launcher
