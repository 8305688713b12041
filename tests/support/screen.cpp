/*
 * Builds a launcher screen whose manifest, signing key, clock and self-update are under the test's
 * control, and drives it tick by tick. A test publishes a signed manifest, makes a screen on its
 * URL and feeds it inputs through settle(), which follows background work by reading snapshots.
 * The callbacks given to the screen refer to the fixture's own fields, so the fixture must outlive
 * the screen's use of them.
 */
#include "tests/support/screen.h"

#include <cmath>
#include <ctime>

#include "launcher/store/store.h"
#include "tests/support/settings.h"

namespace testing_support {

using namespace std::chrono_literals;

void ScreenFixture::publish(const netwire::Manifest& m) { publish(netwire::EncodeManifest(m)); }

// The signature is made over the very text served, so a test can also publish a string that
// EncodeManifest would not produce.
void ScreenFixture::publish(const std::string& json) {
  srv.file("/manifest.json", json);
  srv.file("/manifest.json.sig", key.sign(json));
}

std::shared_ptr<launcher::ui> ScreenFixture::screen(bool wantUpdate) {
  auto u = screenNow(wantUpdate);
  waitIdle(*u);
  return u;
}

std::shared_ptr<launcher::ui> ScreenFixture::screenNow(bool wantUpdate) {
  return screenAt(srv.url("/manifest.json"), wantUpdate);
}

std::shared_ptr<launcher::ui> ScreenFixture::screenAt(const std::string& url, bool wantUpdate) {
  launcher::UiOptions o;
  o.settings = testSettings(key.pubHex(), &clock);
  o.settings.getTimeout = 5s;
  o.settings.timeout = 20s;
  // Taken over now, while `selfID` and the error texts are read at each call and so also change
  // for screens already made.
  o.settings.maxRate = maxRate;
  o.selfBuildID = [this] { return selfID; };
  o.updateSelf = [this](const std::string&, const netwire::Build&,
                        const std::string& listKey) -> base::Status {
    selfUpdateKey = listKey;  // read once selfUpdates has grown
    selfUpdates++;
    return base::Fail(selfUpdateError);
  };
  o.selfReplaceable = [this]() -> base::Status {
    if (selfReplaceableError.empty()) return {};
    return base::Fail(selfReplaceableError);
  };
  return launcher::newUI(url, wantUpdate, o);
}

void ScreenFixture::waitIdle(launcher::ui& u) {
  waitFor([&] { return !u.snapshot()->loading; });
}

void ScreenFixture::installFake(const std::string& version, const std::string& record) {
  std::string script = "#!/bin/sh\n";
  // The directory goes to a .tmp file that is then renamed, so a test waiting for `record` finds
  // it complete. The path stands in single quotes and must not contain one.
  if (!record.empty())
    script += "pwd > '" + record + ".tmp' && mv '" + record + ".tmp' '" + record + "'\n";
  writeFile(launcher::exePath(version), script, 0755);
}

launcher::Input ScreenFixture::at(int64_t x, int64_t y) {
  launcher::Input in;
  in.mx = x;
  in.my = y;
  return in;
}

launcher::Input ScreenFixture::clickAt(int64_t x, int64_t y) {
  auto in = at(x, y);
  in.click = true;
  return in;
}

launcher::Input ScreenFixture::clickOn(const launcher::rect& r) {
  return clickAt(r.x + r.w / 2, r.y + r.h / 2 - 10);
}

std::string ScreenFixture::notice(launcher::ui& u) { return u.snapshot()->notice; }

launcher::UpdateResult ScreenFixture::settle(launcher::ui& u, const launcher::Input& in) {
  if (u.Update(in) == launcher::UpdateResult::terminate) return launcher::UpdateResult::terminate;
  bool terminated = false;
  waitFor([&] {
    terminated = u.Update(launcher::Input{}) == launcher::UpdateResult::terminate;
    return terminated || !u.snapshot()->working;
  });
  // The work may have ended between the loop's last tick and its snapshot, so one more tick lets
  // the screen take up the result.
  if (!terminated) terminated = u.Update(launcher::Input{}) == launcher::UpdateResult::terminate;
  return terminated ? launcher::UpdateResult::terminate : launcher::UpdateResult::goOn;
}

// Star i starts at (137.5 i, 79.3 i), wrapped to 900 by 600, and drifts right 0.12 pixels a tick.
// At tick 100 star 1 is at (149.5, 79.3), so the pixel (150, 80) is near it: both distances are
// under 2.
bool nearStar(int x, int y, int64_t tick) {
  for (int i = 0; i < 90; ++i) {
    const double sx = std::fmod(137.5 * i + static_cast<double>(tick) * 0.12, 900);
    const double sy = std::fmod(79.3 * i, 600);
    if (std::abs(sx - x) < 2 && std::abs(sy - y) < 2) return true;
  }
  return false;
}

netwire::Build offered(const std::string& version, const std::string& shortText) {
  netwire::Build b;
  b.Version = version;
  b.Short = shortText;
  return b;
}

void offerLauncher(netwire::Manifest& m, const std::string& id, int64_t size) {
  netwire::Build l;
  l.Build = id;
  l.URL = "launcher";
  l.Size = size;
  m.Launchers["linux"] = l;
}

}  // namespace testing_support
