#pragma once
// The integrity of installed builds after their install: a check of an installed
// executable against the signed manifest (block by block on every core with the
// build's block list, else by its SHA-256), and the record of the last check
// beside the executable (versions/V/ambrevast.checked), which holds the file's
// cheap stamp (size, modification and change times, inode, device) so that an
// unchanged build starts without being read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "launcher/net/mirrors.h"
#include "launcher/net/settings.h"
#include "launcher/store/paths.h"
#include "netwire/update/manifest.h"
#include "platform/file.h"

namespace launcher {

// What the last check of a version's executable found.
struct CheckRecord {
  // The file's stamp when it was checked (stampText).
  std::string stamp;
  // The SHA-256 of the build it was checked against.
  std::string sha256;
  bool damaged = false;
  // With a block list: its blocks, the damaged ones (as runs "A" or "A-B") and
  // their bytes; 0 and empty when it was checked without one.
  int64_t blocks = 0;
  std::vector<std::string> damagedRuns;
  int64_t repairBytes = 0;
};

// Returns the stamp of a file as the record keeps it.
std::string stampText(const platform::FileIdentity& id);

// Returns the record of the version at `paths`; nullopt when there is none or it
// is damaged.
std::optional<CheckRecord> readCheckRecord(const VersionPaths& paths);
// Returns the record that the file content `raw` holds; nullopt when it is damaged.
std::optional<CheckRecord> decodeCheckRecord(std::string_view raw);
// Writes the record of the version at `paths` durably; a failure costs only a
// later check.
void writeCheckRecord(const VersionPaths& paths, const CheckRecord& r);

// Records that the executable at `paths`, open as `fd` and just checked whole
// (an install or a repair), is the build whose SHA-256 is `sha256`.
void recordIntact(const VersionPaths& paths, const platform::Fd& fd, const std::string& sha256);

// Returns the runs "A" and "A-B" of the sorted block indexes `blocks`.
std::vector<std::string> blockRuns(const std::vector<int64_t>& blocks);
// Returns the block indexes of `runs`; nullopt when one is malformed or lies
// outside 0 to `count` - 1.
std::optional<std::vector<int64_t>> runBlocks(const std::vector<std::string>& runs, int64_t count);

// Returns the build a launcher for this system is offered for the folder of
// version `v` in `m`: the same version text first, else the same reduced name;
// nullptr when `m` is null or offers none.
const netwire::Build* offeredFor(const netwire::Manifest* m, std::string_view v);

// Returns the build that an installed version `v` is judged by: the one a
// launcher for this system is offered for its folder in `m` (the same version
// text first, else the same reduced name), as its file is now (a sealed
// build's encrypted copy until it is unsealed), when it names a SHA-256;
// nullopt when `m` is null or offers none.
std::optional<netwire::Build> judgedBy(const netwire::Manifest* m, std::string_view v);

// Returns the block list of `b` (raw digests) when one can be had: the copy
// kept in its version folder, else (with `mayFetch`) fetched from the places of
// `from` in turn and kept. Only a list whose length and SHA-256 agree with the
// signed manifest is used; any other is refused (and logged), and the next
// place asked.
std::optional<std::string> blockListFor(const Settings& s, const Sources& from,
                                        const netwire::Build& b, bool mayFetch,
                                        const std::atomic<bool>* cancel = nullptr);

// What a check of an installed build found.
struct Verdict {
  bool damaged = false;
  // Checked with a block list: the counts below are known.
  bool counted = false;
  int64_t blocks = 0;
  std::vector<int64_t> damagedBlocks;
  int64_t repairBytes = 0;
};

// Checks the installed executable of `b.Version` against `b`: block by block on
// every core with its block list (blockListFor), else by its SHA-256 and build
// id; a file that cannot be read is damaged. Records what it found with the
// file's stamp. `hashed` hears the bytes read so far of `total`, from any of the
// threads that read. Fails only when `cancel` stopped it ("stopped",
// Code::stopped) or the executable cannot be opened.
base::Result<Verdict> checkInstalled(
    const Settings& s, const Sources& from, const netwire::Build& b, bool mayFetch,
    const std::atomic<bool>* cancel = nullptr,
    const std::function<void(int64_t hashed, int64_t total)>& hashed = {});

// What PLAY may do with an installed version without reading its executable.
enum class PlayGate {
  start,    // unchanged since a check found it intact
  damaged,  // unchanged since a check found it damaged
  check,    // changed since its last check, or never checked: check it first
};
PlayGate playGate(std::string_view v);

// Returns what the last check of an installed build `b` (at `paths`) found, when
// the executable is unchanged since and it was checked against `b`; nullopt
// otherwise. Reads only the record and the file's stamp.
std::optional<CheckRecord> knownState(const netwire::Build& b, const VersionPaths& paths);

// Decides, before version `v` starts, whether it is damaged: unchanged since
// its last check, that check's answer (nothing is read); otherwise it is checked
// against its build in the manifest that `manifest` gives (asked for only
// then), with a block list when one is kept or, with `mayFetch`, can be
// fetched. A version that the manifest does not list, or with no manifest at
// all, cannot be judged and counts as not damaged. Fails only when `cancel`
// stopped the check (Code::stopped).
base::Result<bool> damagedBeforePlay(
    const Settings& s, const std::string& manifestURL, std::string_view v,
    const std::function<std::shared_ptr<const netwire::Manifest>()>& manifest, bool mayFetch,
    const std::atomic<bool>* cancel = nullptr,
    const std::function<void(int64_t hashed, int64_t total)>& hashed = {});

// Checks every installed version against `m` (none: nothing can be checked),
// newest first, fetching block lists where needed (never builds): one line a
// version, "V: intact", "V: damaged (N of M blocks, X MB to repair)" (or "V:
// damaged" without a block list) or "V: not in the update list, not checked".
struct VerifyReport {
  std::vector<std::string> lines;
  bool damaged = false;
};
VerifyReport verifyInstalled(const Settings& s, const std::string& manifestURL,
                             const netwire::Manifest* m);

// The texts a damaged version is refused with: in the window, and by -play.
std::string damagedInWindow(std::string_view v);
std::string damagedOnCommandLine(std::string_view v);

}  // namespace launcher
