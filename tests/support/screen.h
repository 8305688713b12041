#pragma once
// A headless screen against a loopback update server, for the screen's tests.

#include <memory>
#include <string>

#include "launcher/ui/ui.h"
#include "netwire/update/manifest.h"
#include "tests/support/clock.h"
#include "tests/support/keys.h"
#include "tests/support/server.h"
#include "tests/support/support.h"

namespace testing_support {

class ScreenFixture {
 public:
  DataRoot root;
  TestKey key;
  TestServer srv;
  std::string selfID = "0123456789abcdef";
  // Calls of the self-update stand-in, and what it answers.
  std::atomic<int> selfUpdates{0};
  std::string selfUpdateKey;  // the key of the list that offered the last self-update
  std::string selfUpdateError = "no network";
  // What the check before a self-update answers; empty: the launcher may replace itself.
  std::string selfReplaceableError;
  // The clock the screen's work runs by: waits jump unless it is held.
  TestClock clock;
  // The speed cap of the screens made from now on (bytes a second; 0: none).
  int64_t maxRate = 0;

  // Signs and serves `m` at /manifest.json.
  void publish(const netwire::Manifest& m);
  void publish(const std::string& json);
  // A screen on the server's manifest, after its first check has ended.
  std::shared_ptr<launcher::ui> screen(bool wantUpdate = false);
  // The same, at once: its first check may still run.
  std::shared_ptr<launcher::ui> screenNow(bool wantUpdate = false);
  // A screen on the manifest at `url`, at once.
  std::shared_ptr<launcher::ui> screenAt(const std::string& url, bool wantUpdate = false);
  // Waits until no manifest check runs.
  void waitIdle(launcher::ui& u);
  // Installs a fake game that records where it ran into `record`.
  void installFake(const std::string& version, const std::string& record = "");

  // A tick with the cursor at (x, y) and nothing else.
  static launcher::Input at(int64_t x, int64_t y);
  static launcher::Input clickAt(int64_t x, int64_t y);
  // The centre of a rectangle.
  static launcher::Input clickOn(const launcher::rect& r);
  static std::string notice(launcher::ui& u);
  // Runs one tick with `in`, then ticks without input until the work it started
  // on the disk (a removal, a game's start, an install) has ended; terminate as
  // soon as a tick answers so.
  static launcher::UpdateResult settle(launcher::ui& u, const launcher::Input& in);
};

// True when a star of the star field may light the pixel (x, y) at `tick`.
bool nearStar(int x, int y, int64_t tick);

// A build of `version` with a short text.
netwire::Build offered(const std::string& version, const std::string& shortText = "");

// Offers a Linux launcher build of id `id` (of `size` bytes) in `m`.
void offerLauncher(netwire::Manifest& m, const std::string& id = "ffffffffffffffff",
                   int64_t size = 0);

}  // namespace testing_support
