// The launcher's entry: flags, the start-up sweep, then -list, -verify, -play or
// the window.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/backend/window.h"
#include "launcher/check/retrieve.h"
#include "launcher/config/config.h"
#include "launcher/config/key.h"
#include "launcher/install/integrity.h"
#include "launcher/install/preload.h"
#include "launcher/main/flags.h"
#include "launcher/main/wait.h"
#include "launcher/selfupdate/sweep.h"
#include "launcher/store/store.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// Ends the process at once with `status` once what was printed is flushed. Window
// mode may leave background tasks running; returning from main would run static
// destructors under them.
[[noreturn]] void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void printFailure(const std::string& text) { std::fprintf(stderr, "launcher: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // The game's waiting process (started by PLAY and -play), before anything of
  // the window, the network or the flags: it needs none of them.
  if (argc == 3 && argv[1] == launcher::kWaitMode) endProcess(launcher::waitForGame(argv[2]));
  // A self-update restarts the launcher with exactly these.
  platform::keepArguments(argc, argv);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const char* prog = argc > 0 ? argv[0] : "ambrevast-launcher";
  auto parsed = launcher::parseFlags(args, prog, launcher::kDefaultManifestURL);
  if (parsed.kind != launcher::ParsedFlags::Kind::run) {
    std::fputs(parsed.message.c_str(), stderr);
    endProcess(parsed.status);
  }
  const auto& opts = parsed.opts;
  // Games start through this very program, in its waiting mode.
  const std::string waiter = platform::selfExePath().value_or("");

  launcher::sweepOldSelf();
  // How this run talks to servers, made once: the keys this program trusts, read
  // once and handed to whatever judges a list, and the player's speed cap.
  const launcher::Settings settings = launcher::settingsOf(
      netwire::KeyList::Parse(launcher::builtInManifestKey()).value_or(netwire::KeyList{}),
      opts.limitRate);

  // Nothing of another user's is listed, checked or run. (The window says so in
  // its notice.)
  if (opts.listOnly || opts.verifyOnly || !opts.playNow.empty()) {
    if (auto st = launcher::secureDataDir(); !st) {
      printFailure(st.error().text());
      endProcess(1);
    }
  }
  if (opts.listOnly) {
    std::string out;
    for (const auto& v : launcher::installed()) out += v + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    endProcess(0);
  }
  if (opts.verifyOnly) {
    // Against the list verified on the last run: the network only for block lists.
    auto kept = launcher::keptManifest(opts.url, settings);
    const auto report =
        launcher::verifyInstalled(settings, opts.url, kept ? &kept->manifest : nullptr);
    std::string out;
    for (const auto& line : report.lines) out += line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    endProcess(report.damaged ? 1 : 0);
  }
  if (!opts.playNow.empty()) {
    // A preloaded build plays once the list last accepted unlocks it; the
    // player's clock has no say.
    if (launcher::readPreload(launcher::versionPaths(opts.playNow))) {
      auto kept = launcher::keptManifest(opts.url, settings);
      const netwire::Manifest* m = kept ? &kept->manifest : nullptr;
      if (auto at = launcher::lockedUntil(m, opts.playNow)) {
        printFailure(launcher::unlocksAt(opts.playNow, *at));
        endProcess(1);
      }
      auto opened = launcher::openPreloaded(*m, opts.playNow);
      if (!opened || !*opened) {
        printFailure(opened ? launcher::versionBusy(opts.playNow).text() : opened.error().text());
        endProcess(1);
      }
    }
    // An unchanged build starts at once; a changed one is checked against the
    // kept list first, and a damaged one never starts.
    auto damaged = launcher::damagedBeforePlay(
        settings, opts.url, opts.playNow,
        [&] {
          auto kept = launcher::keptManifest(opts.url, settings);
          return kept ? std::make_shared<const netwire::Manifest>(std::move(kept->manifest))
                      : nullptr;
        },
        false);
    if (damaged && *damaged) {
      printFailure(launcher::damagedOnCommandLine(opts.playNow));
      endProcess(1);
    }
    if (auto st = launcher::launch(opts.playNow, waiter); !st) {
      printFailure(st.error().text());
      endProcess(1);
    }
    endProcess(0);
  }
  if (auto st = launcher::runWindow(opts.url, opts.wantUpd, settings, waiter); !st) {
    printFailure(st.error().text());
    endProcess(1);
  }
  endProcess(0);
}
