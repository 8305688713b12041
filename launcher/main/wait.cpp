#include "launcher/main/wait.h"

#include <chrono>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/stamp.h"
#include "launcher/state/run.h"
#include "launcher/store/gamelog.h"
#include "launcher/store/log.h"
#include "launcher/store/store.h"
#include "netwire/build/buildid.h"
#include "platform/path.h"
#include "platform/process.h"

namespace launcher {

namespace {

// A game that runs: its process, the pipe its output comes through, and the
// running lock of its version.
struct Game {
  VersionPaths paths;
  int pid = 0;
  platform::Fd output, running;
};

// The paths of version `v` in this environment's data folder, made absolute (the
// game starts in its own folder).
base::Result<VersionPaths> absolutePaths(std::string_view v) {
  std::string root = rootDir();
  if (!root.empty() && root.front() != '/') {
    auto cwd = platform::workingDir();
    if (!cwd) return std::unexpected(cwd.error());
    root = platform::joinPath({*cwd, root});
  }
  return versionPaths(root, v);
}

// Starts the game of version `v` as launch always has, with its standard output
// and error on a pipe, in a process group of its own (a signal meant for this
// process's group leaves it alone), once this process holds its version's
// running lock (waiting while a removal or a repair holds it).
base::Result<Game> startGame(std::string_view v) {
  // Nothing of another user's is run: the same check as -play's.
  if (auto st = secureDataDir(); !st) return std::unexpected(st.error());
  auto paths = absolutePaths(v);
  if (!paths) return std::unexpected(paths.error());
  Game g;
  g.paths = std::move(*paths);
  // Held first, so that a removal that ends meanwhile is seen: its game is gone.
  auto lock = holdRunning(g.paths);
  if (!lock) return std::unexpected(lock.error());
  g.running = std::move(*lock);
  if (!platform::pathExists(g.paths.game)) return base::Fail(std::string(v) + " is not installed");
  auto pipe = platform::makePipe();
  if (!pipe) return std::unexpected(pipe.error());
  platform::SpawnOptions opts;
  opts.output = pipe->second.get();
  opts.newGroup = true;
  auto pid = platform::spawnProcess(g.paths.game, {g.paths.game}, g.paths.dir, opts);
  if (!pid) return std::unexpected(pid.error());
  g.pid = *pid;
  g.output = std::move(pipe->first);
  return g;
}

// The launcher build, as the log's first line of a run and the run record name it.
std::string launcherBuild() {
  const std::string id = netwire::SelfBuildID();
  return "ambrevast-launcher " AMBREVAST_VERSION " (build " +
         (id.empty() ? "unknown" : id.substr(0, 16)) + ")";
}

// Writes how the run of `g` that `started` ended, and names a failure in
// launcher.log.
void recordEnd(const Game& g, RunRecord run, base::Clock::TimePoint started,
               const platform::ChildEnd& end) {
  const base::Clock& clock = base::SystemClock();
  run.end = base::Stamp{clock.wallSeconds()}.Text();
  run.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
  run.exitStatus = end.status;
  if (end.signal != 0) run.signal = platform::signalName(end.signal);
  (void)saveRun(g.paths, run);
  if (run.failed()) logLine(endText(run) + "; what it wrote is in " + g.paths.gameLog);
}

// How much of the game's output one read takes: what its pipe holds.
constexpr size_t kChunk = 64 << 10;
static_assert(kChunk <= kGameLogTail);

}  // namespace

int waitForGame(std::string_view version) {
  // Before the game starts, which inherits it: a game whose output has nobody
  // left to read it (this process killed) goes on, its writes failing.
  platform::ignoreBrokenPipe();
  base::Result<Game> game = std::unexpected(base::Error(""));
  if (auto watching = platform::interruptOnChildEnd(); !watching) {
    game = std::unexpected(watching.error());
  } else {
    game = startGame(version);
  }
  if (!game) {
    reportStart(std::unexpected(game.error()));
    return 1;
  }
  reportStart({});
  const base::Clock& clock = base::SystemClock();
  const base::Clock::TimePoint started = clock.now();
  RunRecord run;
  run.version = std::string(version);
  run.launcher = launcherBuild();
  run.start = base::Stamp{clock.wallSeconds()}.Text();
  GameLog log(game->paths);
  log.write("=== " + run.start + " " + run.version + " started by " + run.launcher + "\n");
  (void)saveRun(game->paths, run);
  // What the start took (OpenSSL's state after the build id's digest, the
  // record) is not kept for the game's whole run.
  netwire::ReleaseCrypto();
  platform::returnFreedMemory();
  // Blocked in read until the game writes, ends (its end cuts the read short),
  // or the last holder of the pipe closes it; then blocked in waitpid. The end
  // is written as soon as it comes; what processes the game left behind still
  // write is kept until they close the pipe too.
  static char buf[kChunk];
  bool ended = false;
  while (true) {
    auto got = platform::readPipe(game->output, buf, sizeof buf, "the game's output");
    if (got && *got && **got > 0) log.write(std::string_view(buf, **got));
    if (!ended) {
      auto end = platform::reapChild(game->pid, false);
      if (!end || *end) {
        ended = true;
        if (end) recordEnd(*game, run, started, **end);
      }
    }
    if (!got || (*got && **got == 0)) break;
  }
  if (!ended) {
    if (auto end = platform::reapChild(game->pid, true); end && *end)
      recordEnd(*game, run, started, **end);
  }
  return 0;
}

}  // namespace launcher
