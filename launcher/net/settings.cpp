/*
 * Builds the launcher's settings and the User-Agent text they carry, which copies of a UserAgent
 * share through one Made and fill once, on first use.
 */
#include "launcher/net/settings.h"

#include <mutex>

#include "netwire/build/buildid.h"

namespace launcher {

struct UserAgent::Made {
  std::once_flag once;
  size_t keys = 0;
  std::string text;
};

UserAgent::UserAgent(size_t keys) : made_(std::make_shared<Made>()) { made_->keys = keys; }

UserAgent UserAgent::Fixed(std::string text) {
  UserAgent a;
  // Uses up the once flag, so that text() skips its own composing and returns this text.
  std::call_once(a.made_->once, [&] { a.made_->text = std::move(text); });
  return a;
}

const std::string& UserAgent::text() const {
  std::call_once(made_->once, [m = made_.get()] {
    const std::string id = netwire::SelfBuildID();
    m->text = "ambrevast-launcher/" AMBREVAST_VERSION " (build " +
              (id.empty() ? "unknown" : id.substr(0, 16)) + "; keys " + std::to_string(m->keys) +
              ")";
  });
  return made_->text;
}

Settings settingsOf(netwire::KeyList keys, int64_t maxRate) {
  Settings s;
  // Counted before the keys are moved from on the next line.
  s.userAgent = UserAgent(keys.size());
  s.keys = std::move(keys);
  s.maxRate = maxRate;
  return s;
}

}  // namespace launcher
